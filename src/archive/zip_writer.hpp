// Writes a ZIP archive through a descriptor the caller owns: entries whose
// data the caller has already compressed (raw deflate or stored), with the
// Unix mode, a fixed time stamp, UTF-8 names and ZIP64 where needed.
// The archive is written front to back and never read or rewritten: an
// entry given whole gets a complete local header, one given in pieces a
// data descriptor after its data. So the archive's SHA-256 is taken from
// the bytes as they go out, and finished parts are handed to the disk early
// so that the flush at the end is short.
// The descriptor must stay open, and be written by nobody else, from open()
// until finish() has returned or the writer is dropped; nothing uses it after.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quenlow {

// What the central directory says of one entry, as written.
struct ZipWritten {
  std::string name;
  uint64_t size = 0;
  uint64_t compressed_size = 0;
  uint64_t local_offset = 0;
  uint32_t crc = 0;
  uint32_t unix_mode = 0;
  uint16_t method = 0;
  uint16_t flags = 0;
  bool zip64_local = false;  // its local header carries ZIP64 sizes
};

class ZipWriter {
 public:
  // Starts a new archive at the descriptor's offset 0 (the file must be empty).
  static std::expected<ZipWriter, std::string> open(int fd);
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) = delete;
  ~ZipWriter();

  // An entry whose data, CRC-32 and uncompressed size are all known.
  // method: 0 stored or 8 deflate (level only names the flag bits).
  std::expected<void, std::string> whole(std::string_view name, uint32_t unix_mode, int method, int level,
                                         const void* data, std::size_t size, uint64_t uncompressed_size, uint32_t crc);
  // An entry given in pieces: begin_raw, write as often as needed, end_raw.
  // zip64: the entry may reach 4 GiB (its sizes are then written in 8 bytes).
  std::expected<void, std::string> begin_raw(std::string_view name, uint32_t unix_mode, int method, int level, bool zip64);
  std::expected<void, std::string> write(const void* data, std::size_t size);
  std::expected<void, std::string> end_raw(uint64_t uncompressed_size, uint32_t crc);
  std::expected<void, std::string> folder(std::string_view name, uint32_t unix_mode);
  // Writes the central directory and its end records.
  std::expected<void, std::string> finish();
  // After finish: the SHA-256 of the whole archive in lower-case hex.
  std::expected<std::string, int> digest();

  // The entries written so far, in order.
  const std::vector<ZipWritten>& entries() const { return entries_; }

  struct Sink;  // the descriptor, its buffer and the running digest

 private:
  ZipWriter() = default;
  std::expected<void, std::string> local_header(const ZipWritten& entry);
  std::unique_ptr<Sink> sink_;
  std::vector<ZipWritten> entries_;
  bool in_entry_ = false;
  bool finished_ = false;
};

// Tests only: runs on the descriptor once the archive is complete, before
// finish() returns, to stand for a writer that got the bytes wrong.
inline std::function<void(int fd)> zip_writer_fault_for_tests;

}  // namespace quenlow
