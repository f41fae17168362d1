// Writes a checkpoint's file entries and then its manifest. Reader threads
// read, hash and compress the files (each read once, small ones compressed
// right there, the pieces of large ones on the deflate pool) while the
// calling thread writes the entries in list order. Once every file has been
// read, a thread of its own makes and compresses the manifest and runs the
// second listing, while the writer catches up.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/deflate_pool.hpp"
#include "archive/piece_spares.hpp"
#include "archive/zip_writer.hpp"
#include "core/error.hpp"
#include "dispatch/operation_monitor.hpp"
#include "files/workspace_file.hpp"
#include "vault/checkpoint_metadata.hpp"
#include "vault/hand_off.hpp"
#include "vault/piece_queues.hpp"
#include "vault/read_ahead_window.hpp"

namespace quenlow {

class ArchivePipeline {
 public:
  // `level`: the deflate level, 0 for stored entries.
  ArchivePipeline(ZipWriter& zip, int level, const std::vector<WorkspaceFile>& listed, OperationEntry& operation);
  // Stops the helper threads and joins them.
  ~ArchivePipeline();
  ArchivePipeline(const ArchivePipeline&) = delete;
  ArchivePipeline& operator=(const ArchivePipeline&) = delete;

  // Starts the readers. On failure those that started are stopped and
  // joined with the pipeline.
  Result<void> start();

  // Starts the thread that, once every file has been read, runs `then` on a
  // thread of its own and meanwhile makes the manifest from `base` and the
  // files' digests and hands it to the pool. Neither happens when a file
  // failed or the pipeline stops first.
  Result<void> after_reading(Metadata base, std::function<void()> then);

  // The writer, in list order: a folder entry, the next file, and after the
  // last file the manifest (answering what it holds).
  Result<void> folder(const std::string& name);
  Result<void> next_file(uint64_t& written, uint64_t total, uint64_t& reported_at);
  Result<Metadata> manifest();

 private:
  struct Reader;
  struct AllRead {};
  struct ManifestMade {
    std::vector<std::shared_ptr<DeflatePiece>> pieces;  // on the pool
    Metadata metadata;
    uint64_t size = 0;
  };

  void fail(AppError error);
  void read_loop();
  void read_files(Reader& reader);
  Result<std::string> read_file(std::size_t index, Reader& reader, std::shared_ptr<DeflatePiece>& whole_out);
  void manifest_make(Metadata& base, std::function<void()>& then);
  ManifestMade manifest_compress(Metadata& metadata);
  Result<void> write_piece(DeflatePiece& piece, const std::string& name, bool first, bool zip64, uint64_t piece_size,
                           uLong& crc, uint64_t& size, std::string_view write_code);

  ZipWriter& zip_;
  const int level_;
  OperationEntry& operation_;
  DeflatePool pool_;
  const std::size_t piece_limit_;  // of one file's pieces waiting for the writer
  const std::vector<const WorkspaceFile*> files_;  // the list without its folders
  // Each written by its file's reader before the file's end, read once every file has ended.
  std::vector<std::string> digests_;
  ReadAheadWindow window_;
  PieceQueues queues_;
  PieceSpares spares_;
  HandOff<AllRead> all_read_;  // closed when the pipeline stops first
  HandOff<ManifestMade> manifest_;  // closed when the manifest was not made
  std::size_t writing_ = 0;  // the writer's file
  bool manifest_written_ = false;  // by the writer
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> abandoned_ = false;  // stopped before the manifest was written
  std::vector<std::thread> readers_;  // last: they use everything above
  std::thread after_;
};

}  // namespace quenlow
