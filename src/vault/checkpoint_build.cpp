#include "vault/checkpoint_build.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/ids.hpp"
#include "core/path_within.hpp"
#include "core/text.hpp"
#include "editors/unity_version.hpp"
#include "editors/workspace_unity_lock.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "platform/fs_tree.hpp"
#include "platform/temp_file.hpp"
#include "store/activity.hpp"
#include "transactions/pending_check.hpp"
#include "transactions/workspace_lock.hpp"
#include "archive/archive_inspect.hpp"
#include "vault/checkpoint_metadata.hpp"
#include "vault/checkpoint_verify.hpp"
#include "archive/deflate_pool.hpp"
#include "archive/thread_guard.hpp"
#include "vault/workspace_files_list.hpp"
#include "archive/zip_reader.hpp"
#include "archive/zip_writer.hpp"

namespace quenlow {

namespace {

constexpr std::size_t kCheckpointReadPiece = 131072;
constexpr std::size_t kDeflatePiece = kDeflatePieceSize;
constexpr std::size_t kDictionary = 32768;
constexpr uint64_t kProgressBytes = 1u << 20;
constexpr uint32_t kFileMode = 0100644;
// Folders need the search bit, or unzip tools make folders nobody can enter.
constexpr uint32_t kFolderMode = 040755;

int deflate_level(const std::string& compression) {
  if (compression == "none") return 0;
  if (compression == "fast") return 1;
  if (compression == "small") return 9;
  return 6;
}

using Digest = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string checkpoint_digest_hex(EVP_MD_CTX* digest) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(digest, out, &size);
  return hex_lower(out, size);
}

// One file entry as a reader prepares it: its compressed pieces in order,
// then its digest or the failure that ended it.
struct FileJob {
  const WorkspaceFile* file = nullptr;
  std::deque<std::shared_ptr<DeflatePiece>> pieces;
  bool ended = false;
  bool reader_waiting = false;  // its reader waits for the writer to take a piece
  std::string digest;
  std::optional<AppError> error;
};

// Reads, hashes and compresses the files on reader threads (each file read
// once, small ones compressed right there, the pieces of large ones on the
// deflate pool) while the calling thread writes the entries in list order.
// Once every file has been read, a thread of its own makes and compresses
// the manifest and lists the workspace again, while the writer catches up.
// Readers take files in list order and stay a bounded amount ahead of the
// writer, so memory stays small and the file the writer waits on always has
// a reader. Each side wakes the other only when that one waits for what has
// just become ready, and the writer only for a batch of files: with many
// small files a wake-up per file costs more than writing them. Written
// pieces go back to the readers with their buffers.
class ArchivePipeline {
 public:
  ArchivePipeline(ZipWriter& zip, int level, const std::vector<WorkspaceFile>& listed, OperationEntry& operation)
      : zip_(zip),
        level_(level),
        operation_(operation),
        pool_(level, usable_cores()),
        piece_limit_(2 * pool_.threads() + 2) {
    // Reserved: growing would copy every job before the readers may start.
    jobs_.reserve(listed.size());
    for (const WorkspaceFile& entry : listed)
      if (!entry.directory) jobs_.emplace_back().file = &entry;
  }

  // Starts the readers. On failure those that started are stopped and
  // joined with the pipeline.
  Result<void> start() {
    if (pool_.start_error()) return std::unexpected(*pool_.start_error());
    // At least four: on two cores, two readers leave one idle whenever
    // either waits for the writer.
    const unsigned readers = std::max(usable_cores(), 4u);
    readers_.reserve(readers);
    for (unsigned i = 0; i < readers; ++i) {
      auto started = thread_start("checkpoint reading", [this] { read_loop(); });
      if (!started) return std::unexpected(std::move(started.error()));
      readers_.push_back(std::move(*started));
    }
    return ok();
  }

  ~ArchivePipeline() {
    {
      std::lock_guard guard(lock_);
      abandoned_ = !manifest_written_;
      stopping_ = true;
    }
    reader_wake_.notify_all();
    push_wake_.notify_all();
    all_read_.notify_all();
    for (auto& reader : readers_) reader.join();
    if (after_.joinable()) after_.join();
  }

  // Starts the thread that, once every file has been read, runs `then` on a
  // thread of its own and meanwhile makes the manifest from `base` and the
  // files' digests and hands it to the pool. Neither happens when a file
  // failed or the pipeline stops first.
  Result<void> after_reading(Metadata base, std::function<void()> then) {
    auto started = thread_start("the checkpoint manifest", [this, base = std::move(base), then = std::move(then)]() mutable {
      auto failed = thread_body_guard([&] { manifest_make(base, then); });
      if (failed) fail(std::move(*failed));
    });
    if (!started) return std::unexpected(std::move(started.error()));
    after_ = std::move(*started);
    return ok();
  }

  ArchivePipeline(const ArchivePipeline&) = delete;
  ArchivePipeline& operator=(const ArchivePipeline&) = delete;

  // A helper thread that stopped unexpectedly: the writer meets this error
  // instead of the data it waits for.
  void fail(AppError error) {
    {
      std::lock_guard guard(lock_);
      if (!failure_) failure_ = std::move(error);
      manifest_ready_ = true;
    }
    writer_wake_.notify_one();
  }

  Result<void> folder(const std::string& name) {
    if (auto done = zip_.folder(name, kFolderMode); !done) return std::unexpected(zip_error("checkpoint_zip", done.error()));
    return ok();
  }

  // Writes the next file of the list.
  Result<void> next_file(uint64_t& written, uint64_t total, uint64_t& reported_at) {
    FileJob& job = jobs_[writing_];
    bool first = true;
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t size = 0;
    for (bool more = true; more;) {
      std::shared_ptr<DeflatePiece> piece;
      bool wake_reader = false;
      {
        std::unique_lock guard(lock_);
        writer_waiting_ = true;
        writer_wake_.wait(guard, [&] { return writer_may_go(job); });
        writer_waiting_ = false;
        if (job.pieces.empty() && !job.ended) return std::unexpected(*failure_);
        if (job.pieces.empty()) break;
        piece = std::move(job.pieces.front());
        job.pieces.pop_front();
        more = !job.pieces.empty() || !job.ended;  // spares a look when a small file's one piece is taken
        wake_reader = std::exchange(job.reader_waiting, false);
      }
      if (wake_reader) push_wake_.notify_all();
      piece->wait();
      const uint64_t piece_size = piece->size;
      TRYV(write_piece(*piece, job.file->relative, first, level_, deflate_entry_zip64(job.file->size, level_),
                       piece_size, crc, size, "checkpoint_write"));
      first = false;
      piece_give_back(std::move(piece));
      written += piece_size;
      if (written - reported_at >= kProgressBytes) {
        reported_at = written;
        TRYV(operation_progress_set(operation_, "archiving", written, total, written, "Saving " + job.file->relative));
      }
    }
    std::optional<AppError> error = std::move(job.error);
    bool wake_readers = false;
    {
      std::lock_guard guard(lock_);
      ahead_cost_ -= cost_of(job);
      ++writing_;
      // Waiting readers are woken once a batch of room has opened, or at
      // once when the writer has caught up with them.
      wake_readers = waiting_readers_ > 0 && (next_ <= writing_ || has_room(kWakeFiles, kWakeBytes));
    }
    if (wake_readers) reader_wake_.notify_all();
    if (error) return std::unexpected(std::move(*error));
    return operation_progress_set(operation_, "archiving", written, total, written, "Saved " + job.file->relative);
  }

  // Writes the manifest, after the last file; answers what it holds.
  Result<Metadata> manifest() {
    {
      std::unique_lock guard(lock_);
      writer_wake_.wait(guard, [&] { return manifest_ready_; });
      if (failure_) return std::unexpected(*failure_);
    }
    if (manifest_pieces_.empty())
      return std::unexpected(error_new("checkpoint_metadata", "The checkpoint manifest could not be made."));
    const std::string name(kCheckpointManifestName);
    bool first = true;
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t size = 0;
    for (auto& piece : manifest_pieces_) {
      piece->wait();
      TRYV(write_piece(*piece, name, first, level_, deflate_entry_zip64(manifest_size_, level_), piece->size, crc, size,
                       "checkpoint_metadata"));
      first = false;
    }
    manifest_pieces_.clear();
    manifest_written_ = true;
    return std::move(manifest_);
  }

 private:
  static AppError zip_error(std::string_view code, std::string text) { return error_new(code, std::move(text)); }

  Result<void> write_piece(DeflatePiece& piece, const std::string& name, bool first, int level, bool zip64,
                           uint64_t piece_size, uLong& crc, uint64_t& size, std::string_view write_code) {
    if (piece.failed) return std::unexpected(zip_error(write_code, "Could not compress " + name));
    const int method = level == 0 ? 0 : Z_DEFLATED;
    if (first && piece.last) {
      if (auto written = zip_.whole(name, kFileMode, method, level, piece.output.data(), piece.output.size(), piece_size,
                                    piece.crc);
          !written)
        return std::unexpected(zip_error(write_code, written.error()));
      size = piece_size;
      return ok();
    }
    if (first) {
      if (auto begun = zip_.begin_raw(name, kFileMode, method, level, zip64); !begun)
        return std::unexpected(zip_error("checkpoint_zip", begun.error()));
    }
    if (auto written = zip_.write(piece.output.data(), piece.output.size()); !written)
      return std::unexpected(zip_error(write_code, written.error()));
    crc = crc32_combine64(crc, piece.crc, static_cast<z_off64_t>(piece_size));
    size += piece_size;
    if (piece.last) {
      if (auto ended = zip_.end_raw(size, static_cast<uint32_t>(crc)); !ended)
        return std::unexpected(zip_error(write_code, ended.error()));
    }
    return ok();
  }

  void manifest_make(Metadata& base, std::function<void()>& then) {
    {
      std::unique_lock guard(lock_);
      all_read_.wait(guard, [&] { return stopping_ || ended_ == jobs_.size(); });
      if (ended_ != jobs_.size()) return;
    }
    // Every job has ended: their digests no longer change.
    bool complete = true;
    for (const FileJob& job : jobs_)
      if (job.digest.empty()) complete = false;
    // Without a thread for it, the second listing is made after the writing.
    std::thread beside;
    if (complete && !abandoned_)
      if (auto started = thread_start("the second listing", std::move(then))) beside = std::move(*started);
    std::optional<AppError> failed;
    if (complete) {
      failed = thread_body_guard([&] {
        for (const FileJob& job : jobs_) base.files.emplace_hint(base.files.end(), job.file->relative, job.digest);
        base.createdAt = timestamp_now();
        manifest_prepare(base);
      });
    }
    {
      std::lock_guard guard(lock_);
      if (failed && !failure_) failure_ = std::move(*failed);
      manifest_ready_ = true;
    }
    writer_wake_.notify_one();
    if (beside.joinable()) beside.join();
  }

  // The manifest's text in pieces on the pool, each primed with the text before it.
  void manifest_prepare(Metadata& metadata) {
    const std::string text = checkpoint_metadata_write(metadata);
    manifest_size_ = text.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t at = 0;
    do {
      auto piece = std::make_shared<DeflatePiece>();
      const std::size_t size = std::min(kDeflatePiece, text.size() - at);
      piece->data.assign(bytes + at, bytes + at + size);
      if (at > 0) piece->dictionary.assign(bytes + at - std::min(at, kDictionary), bytes + at);
      at += size;
      piece->last = at == text.size();
      pool_.submit(piece);
      manifest_pieces_.push_back(std::move(piece));
    } while (at < text.size());
    manifest_ = std::move(metadata);
  }

  // What a file may hold in memory ahead of the writer: a small file its
  // whole data, a large one its pieces in flight.
  uint64_t cost_of(const FileJob& job) const {
    return std::min<uint64_t>(job.file->size, static_cast<uint64_t>(piece_limit_) * kDeflatePiece) + 1;
  }

  // Under lock_: whether the writer, at `job`, should run now. It waits for
  // a batch of files rather than for each one, since with many small files
  // a wake-up per file cost more than writing it; it runs at once when a
  // reader waits for it or a large file's pieces pile up.
  bool writer_may_go(const FileJob& job) const {
    if (failure_) return true;
    if (job.pieces.empty() && !job.ended) return false;
    if (job.pieces.size() >= 2 || job.reader_waiting || waiting_readers_ > 0 || push_waiting_ > 0) return true;
    return ended_ == jobs_.size() || jobs_[std::min(writing_ + kWriterBatch, jobs_.size() - 1)].ended;
  }

  // Under lock_: the next file may start (the one the writer waits on always may).
  bool may_start() const {
    if (next_ >= jobs_.size()) return false;
    if (next_ <= writing_) return true;
    return has_room(1, 1);
  }

  // Under lock_: the readers may run `files` and `bytes` further ahead.
  bool has_room(std::size_t files, uint64_t bytes) const {
    return next_ - writing_ + files <= kAheadFiles && ahead_cost_ + bytes <= kAheadBytes;
  }

  void read_loop() {
    auto failed = thread_body_guard([&] { read_jobs(); });
    if (failed) fail(std::move(*failed));
  }

  // What one reader keeps from file to file.
  struct Reader {
    explicit Reader(int level) : compressor(level) {}
    PieceCompressor compressor;
    Digest digest{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    PieceBytes dictionary;
    PieceBytes small;  // a small file's bytes, compressed right here
    // The folder of the last file, open: the files of one folder come one
    // after another, and opening each by its full path walks every folder
    // above it again.
    std::string folder;
    UniqueFd folder_fd;
  };

  void read_jobs() {
    Reader reader(level_);
    for (;;) {
      std::size_t index;
      {
        std::unique_lock guard(lock_);
        auto may_take = [&] { return stopping_ || may_start() || next_ >= jobs_.size(); };
        if (!may_take()) {
          ++waiting_readers_;
          if (writer_waiting_ && writer_may_go(jobs_[writing_])) writer_wake_.notify_one();
          reader_wake_.wait(guard, may_take);
          --waiting_readers_;
        }
        if (stopping_ || next_ >= jobs_.size()) return;
        index = next_++;
        ahead_cost_ += cost_of(jobs_[index]);
      }
      FileJob& job = jobs_[index];
      Result<std::string> done;
      std::shared_ptr<DeflatePiece> whole;  // a small file's one piece, handed over with its end
      if (auto thrown = thread_body_guard([&] { done = read_file(index, reader, whole); }))
        done = std::unexpected(std::move(*thrown));
      bool wake_writer;
      bool all_read;
      {
        std::lock_guard guard(lock_);
        if (done) {
          if (whole) job.pieces.push_back(std::move(whole));
          job.digest = std::move(*done);
        } else {
          job.error = std::move(done.error());
        }
        job.ended = true;
        wake_writer = writer_waiting_ && writer_may_go(jobs_[writing_]);
        all_read = ++ended_ == jobs_.size();
      }
      if (wake_writer) writer_wake_.notify_one();
      if (all_read) all_read_.notify_all();
    }
  }

  // Hands a piece to the writer, waiting while the file has enough in flight.
  bool push(std::size_t index, std::shared_ptr<DeflatePiece> piece) {
    FileJob& job = jobs_[index];
    std::unique_lock guard(lock_);
    while (!stopping_ && job.pieces.size() >= piece_limit_) {
      job.reader_waiting = true;
      ++push_waiting_;
      if (writer_waiting_ && writer_may_go(jobs_[writing_])) writer_wake_.notify_one();
      push_wake_.wait(guard);
      --push_waiting_;
    }
    if (stopping_) return false;
    job.pieces.push_back(std::move(piece));
    const bool wake_writer = writer_waiting_ && writer_may_go(jobs_[writing_]);
    guard.unlock();
    if (wake_writer) writer_wake_.notify_one();
    return true;
  }

  // A piece for a large file, with the buffers of one the writer is done with.
  std::shared_ptr<DeflatePiece> piece_take() {
    {
      std::lock_guard guard(spare_lock_);
      if (!spare_.empty()) {
        auto piece = std::move(spare_.back());
        spare_.pop_back();
        return piece;
      }
    }
    return std::make_shared<DeflatePiece>();
  }

  // Keeps a written piece's buffers for the next one: allocating, faulting
  // in and freeing them per file (on another thread than the one that
  // allocated them) cost more than the small files themselves.
  void piece_give_back(std::shared_ptr<DeflatePiece> piece) {
    if (piece->data.capacity() > kDeflatePiece || piece->output.capacity() > 2 * kDeflatePiece) return;
    piece->reset();
    std::lock_guard guard(spare_lock_);
    if (spare_.size() < kAheadFiles + piece_limit_ + pool_.threads()) spare_.push_back(std::move(piece));
  }

  // The file, opened below the folder the reader has open.
  Result<UniqueFd> file_open(const WorkspaceFile& entry, Reader& reader) {
    const std::size_t slash = entry.relative.rfind('/');
    const std::string_view folder =
        slash == std::string::npos ? std::string_view() : std::string_view(entry.relative).substr(0, slash);
    if (!reader.folder_fd || folder != reader.folder) {
      reader.folder_fd = UniqueFd(::open(entry.path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!reader.folder_fd) {
        reader.folder.clear();
        return std::unexpected(error_from_io("open checkpoint file", entry.path, errno));
      }
      reader.folder = folder;
    }
    const char* name = entry.relative.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    UniqueFd fd(::openat(reader.folder_fd.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(error_from_io("open checkpoint file", entry.path, errno));
    return fd;
  }

  // Reads the file once: each block is hashed, and each piece compressed.
  // A large file is read straight into its pieces; a small one into the
  // reader's buffer, and compressed right here. Pieces are cut at whole
  // multiples of kDeflatePiece whatever read() answers, so the same file
  // always gives the same entry bytes.
  Result<std::string> read_file(std::size_t index, Reader& reader, std::shared_ptr<DeflatePiece>& whole_out) {
    const WorkspaceFile& entry = *jobs_[index].file;
    if (checkpoint_reader_fault_for_tests) checkpoint_reader_fault_for_tests(entry.relative);
    if (operation_cancel_requested(operation_)) return std::unexpected(error_cancelled());
    UniqueFd fd = TRY(file_open(entry, reader));
    // Read-ahead already covers a small file whole.
    if (entry.size >= kDeflatePiece) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    EVP_MD_CTX* digest = reader.digest.get();
    if (!digest || EVP_DigestInit_ex(digest, sha256_digest_type(), nullptr) != 1)
      return std::unexpected(error_from_io_text("read checkpoint file", entry.path, "SHA-256 is not available"));

    std::shared_ptr<DeflatePiece> piece;  // the large file's piece being filled
    auto piece_start = [&] {
      piece = piece_take();
      piece->data.resize(kDeflatePiece);
    };
    if (entry.size >= kDeflatePiece)
      piece_start();
    else
      reader.small.resize(kDeflatePiece);
    auto target = [&] { return piece ? piece->data.data() : reader.small.data(); };
    std::size_t filled = 0;
    bool first = true;
    reader.dictionary.clear();
    for (;;) {
      if (operation_cancel_requested(operation_) || stopping_) return std::unexpected(error_cancelled());
      if (filled == kDeflatePiece) {
        if (!piece) {  // a small file that grew after it was listed
          piece = piece_take();
          piece->data.assign(reader.small.begin(), reader.small.begin() + static_cast<std::ptrdiff_t>(filled));
        }
        piece->size = filled;
        piece->dictionary.swap(reader.dictionary);
        reader.dictionary.assign(piece->data.end() - kDictionary, piece->data.end());
        pool_.submit(piece);
        if (!push(index, std::move(piece))) return std::unexpected(error_cancelled());
        first = false;
        piece_start();
        filled = 0;
      }
      ssize_t n = ::read(fd.get(), target() + filled, std::min(kCheckpointReadPiece, kDeflatePiece - filled));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(error_from_io("read checkpoint file", entry.path, errno));
      }
      if (n == 0) break;
      EVP_DigestUpdate(digest, target() + filled, static_cast<std::size_t>(n));
      filled += static_cast<std::size_t>(n);
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(error_from_io("recheck checkpoint file", entry.path, errno));
    auto modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (static_cast<uint64_t>(st.st_size) != entry.size || !entry.modified || *entry.modified != modified ||
        !S_ISREG(st.st_mode))
      return std::unexpected(error_new(
          "workspace_changed", entry.relative + " changed while it was being saved. Close Unity and retry."));
    if (first) {
      // The whole file in one piece: compressed right here, and only its
      // output waits for the writer.
      const unsigned char* bytes = target();
      std::shared_ptr<DeflatePiece> whole = piece ? std::move(piece) : piece_take();
      whole->size = filled;
      whole->last = true;
      whole->failed = !reader.compressor.run({bytes, filled}, {}, true, whole->output, whole->crc);
      whole->data.clear();
      whole->finished = true;
      whole_out = std::move(whole);
      return checkpoint_digest_hex(digest);
    }
    piece->data.resize(filled);
    piece->size = filled;
    piece->last = true;
    piece->dictionary.swap(reader.dictionary);
    pool_.submit(piece);
    if (!push(index, std::move(piece))) return std::unexpected(error_cancelled());
    return checkpoint_digest_hex(digest);
  }

  static constexpr std::size_t kAheadFiles = 4096;
  static constexpr uint64_t kAheadBytes = uint64_t{64} << 20;
  static constexpr std::size_t kWakeFiles = 256;
  static constexpr std::size_t kWriterBatch = 64;
  static constexpr uint64_t kWakeBytes = uint64_t{8} << 20;

  ZipWriter& zip_;
  int level_;
  OperationEntry& operation_;
  DeflatePool pool_;
  std::size_t piece_limit_;
  std::vector<FileJob> jobs_;

  std::mutex lock_;
  std::condition_variable writer_wake_;
  std::condition_variable reader_wake_;  // readers waiting for room ahead of the writer
  std::condition_variable push_wake_;    // a reader waiting for its file's pieces to drain
  std::condition_variable all_read_;     // the thread waiting for every file to be read
  std::size_t waiting_readers_ = 0;
  std::size_t push_waiting_ = 0;  // readers waiting in push() for the writer
  bool writer_waiting_ = false;
  std::size_t next_ = 0;     // the next file a reader takes
  std::size_t writing_ = 0;  // the file the writer is at
  uint64_t ahead_cost_ = 0;
  std::size_t ended_ = 0;  // files read, or failed
  bool manifest_ready_ = false;
  std::vector<std::shared_ptr<DeflatePiece>> manifest_pieces_;  // empty when the manifest was not made
  Metadata manifest_;
  uint64_t manifest_size_ = 0;
  std::optional<AppError> failure_;  // of a helper thread
  std::atomic<bool> stopping_ = false;
  bool manifest_written_ = false;  // by the writer
  std::atomic<bool> abandoned_ = false;  // stopped before the manifest was written
  std::mutex spare_lock_;
  std::vector<std::shared_ptr<DeflatePiece>> spare_;  // written pieces' buffers, for piece_take
  std::vector<std::thread> readers_;  // last: they use everything above
  std::thread after_;
};

Result<void> library_checkpoint_add(Store& store, const Checkpoint& record) {
  return library_update(store, [&](Library& library) -> Result<void> {
    library.checkpoints.insert(library.checkpoints.begin(), record);
    activity_add(library, "checkpoint", "Saved a checkpoint of " + record.projectName + ".", record.projectId);
    return ok();
  });
}

Result<ProjectRecord> checkpoint_project_find(const Library& library, std::string_view workspace_id) {
  for (const auto& record : library.projects)
    if (record.id == workspace_id) return record;
  return std::unexpected(error_new("project_missing", "That workspace is no longer in your library."));
}

// The workspace lock, held to the end, and the refusals made under it.
Result<WorkspaceLock> checkpoint_workspace_claim(const std::filesystem::path& workspace) {
  WorkspaceLock workspace_lock = TRY(workspace_lock_acquire(workspace));
  TRYV(transaction_pending_check(workspace));
  TRYV(workspace_unity_lock_check(workspace));
  TRYV(workspace_unity_version_read(workspace));
  return workspace_lock;
}

// The Vault folder, created and in canonical form, never inside the workspace.
Result<std::filesystem::path> checkpoint_vault_prepare(const Preferences& preferences,
                                                       const std::filesystem::path& workspace) {
  const std::filesystem::path configured = preferences.backupDirectory;
  std::error_code ec;
  std::filesystem::create_directories(configured, ec);
  if (ec) return std::unexpected(error_from_io("create vault", configured, ec));
  std::filesystem::path vault = TRY(path_canonical(configured, "locate vault"));
  auto workspace_canonical = path_canonical(workspace);
  if (path_within(vault, workspace_canonical ? *workspace_canonical : workspace))
    return std::unexpected(error_new("vault_inside_project",
                                     "Choose a vault folder outside this workspace before making a checkpoint."));
  return vault;
}

// The written archive read back by the reader a restore uses: the same
// entries, in order, with the names, sizes and checksums that were written,
// and local headers that agree with them.
Result<void> checkpoint_read_back(int fd, const std::vector<ZipWritten>& written) {
  auto failed = [](std::string detail) {
    return std::unexpected(error_new("checkpoint_finish", "The saved archive does not read back: " + detail));
  };
  auto reader = ZipReader::open(fd);
  if (!reader) return failed(reader.error());
  if (reader->entry_count() != written.size())
    return failed("it lists " + std::to_string(reader->entry_count()) + " entries where " +
                  std::to_string(written.size()) + " were written");
  auto more = reader->first();
  for (const ZipWritten& expected : written) {
    if (!more) return failed(more.error());
    if (!*more) return failed("it ends early");
    auto entry = reader->current();
    if (!entry) return failed(entry.error());
    if (entry->stored_name != expected.name || entry->size != expected.size || entry->crc != expected.crc ||
        entry->compressed_size != expected.compressed_size)
      return failed(expected.name + " differs from what was written");
    if (auto opened = reader->open_entry(*entry, true); !opened) return failed(expected.name + ": " + opened.error());
    more = reader->next();
  }
  return ok();
}

struct ArchiveWritten {
  Metadata metadata;
  // The second listing, made while the writer caught up, or nullopt.
  std::optional<Result<std::vector<WorkspaceFile>>> again;
};

// Every entry of the list and then the manifest, through the pipeline, and
// the archive finished and read back while the second listing still runs.
Result<ArchiveWritten> checkpoint_entries_write(ZipWriter& zip, int archive_fd, int level, const std::vector<WorkspaceFile>& listed,
                                                Metadata metadata, const std::filesystem::path& workspace,
                                                const BackupSwitches& switches, OperationEntry& operation,
                                                uint64_t total) {
  ArchiveWritten out;
  {
    // Gone (its threads joined) before `out` is handed back.
    ArchivePipeline pipeline(zip, level, listed, operation);
    TRYV(pipeline.start());
    // The second listing, which catches a file saved during the run: it
    // starts once every file has been read, beside the writing.
    TRYV(pipeline.after_reading(metadata, [&] {
      auto thrown =
          thread_body_guard([&] { out.again = workspace_files_list(workspace, switches, operation, /*paths=*/false); });
      if (thrown) out.again = std::unexpected(std::move(*thrown));
    }));
    uint64_t written = 0;
    uint64_t reported_at = 0;
    for (const WorkspaceFile& entry : listed) {
      if (operation_cancel_requested(operation)) return std::unexpected(error_cancelled());
      if (entry.directory) {
        TRYV(pipeline.folder(entry.relative + "/"));
        continue;
      }
      TRYV(pipeline.next_file(written, total, reported_at));
    }
    out.metadata = TRY(pipeline.manifest());
    if (auto finished = zip.finish(); !finished) return std::unexpected(error_new("checkpoint_finish", finished.error()));
    TRYV(checkpoint_read_back(archive_fd, zip.entries()));
  }
  return out;
}

Result<void> checkpoint_listing_recheck(const std::vector<WorkspaceFile>& listed,
                                        std::optional<Result<std::vector<WorkspaceFile>>> again,
                                        const std::filesystem::path& workspace, const BackupSwitches& switches,
                                        OperationEntry& operation) {
  if (!again) again = workspace_files_list(workspace, switches, operation, /*paths=*/false);
  if (!*again) return std::unexpected(std::move(again->error()));
  if (!file_lists_equal(listed, **again))
    return std::unexpected(
        error_new("workspace_changed", "Workspace files changed during this checkpoint. Retry after saving your work."));
  return ok();
}

struct Sealed {
  std::string sha256;
  uint64_t bytes = 0;
};

// On the disk, with its digest (taken as it was written) and size.
Result<Sealed> checkpoint_seal(ZipWriter& zip, const TempFile& temp, const std::filesystem::path& archive) {
  if (::fdatasync(temp.fd()) != 0) return std::unexpected(error_from_io("flush checkpoint", archive, errno));
  auto digest = zip.digest();
  if (!digest) return std::unexpected(error_from_io("read checksum", temp.path(), digest.error()));
  struct stat st{};
  if (::fstat(temp.fd(), &st) != 0) return std::unexpected(error_from_io("inspect checkpoint", archive, errno));
  return Sealed{std::move(*digest), static_cast<uint64_t>(st.st_size)};
}

// The commit step: the archive takes its final name, never replacing one.
Result<void> checkpoint_publish(TempFile& temp, const std::filesystem::path& archive, const std::filesystem::path& vault,
                                OperationEntry& operation) {
  if (operation_cancel_requested(operation)) return std::unexpected(error_cancelled());
  TRYV(operation_commit_begin(operation));
  TRYV(temp.publish(archive, "save checkpoint", /*replace=*/false, /*flush_folder=*/false));
  // Best effort: once renamed the checkpoint exists, and failing now would
  // leave it out of the index.
  folder_sync(vault);
  return ok();
}

}  // namespace

std::string checkpoint_archive_name(std::chrono::system_clock::time_point started, std::string_view id) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(started);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  return "quenlow-" + std::string(stamp) + "-" + std::string(id) + ".zip";
}

Result<std::filesystem::path> checkpoint_build(Store& store, std::string_view workspace_id, std::string_view label,
                                               OperationEntry& operation, bool pre_migration) {
  if (utf8_length(label) > kCheckpointLabelLimit)
    return std::unexpected(error_new("checkpoint_label", "Checkpoint labels can contain at most 120 characters."));
  Library library = TRY(library_load(store));
  const ProjectRecord project = TRY(checkpoint_project_find(library, workspace_id));
  const std::filesystem::path workspace = project.path;
  WorkspaceLock workspace_lock = TRY(checkpoint_workspace_claim(workspace));

  Preferences preferences = library.preferences;
  if (pre_migration) {
    preferences.backupExcludePackages = false;
    preferences.backupExcludeGit = false;
  }
  const BackupSwitches switches{preferences.backupExcludePackages, preferences.backupExcludeGit,
                                preferences.backupExcludeGenerated};
  const std::filesystem::path vault = TRY(checkpoint_vault_prepare(preferences, workspace));
  const std::string id = id_generate();
  const std::filesystem::path archive = vault / checkpoint_archive_name(std::chrono::system_clock::now(), id);
  TempFile temp = TRY(TempFile::create(vault, TempMode::shared, "stage checkpoint"));

  std::vector<WorkspaceFile> listed = TRY(workspace_files_list(workspace, switches, operation));
  uint64_t total = 0;
  for (const auto& entry : listed)
    if (!entry.directory) total += entry.size;
  TRYV(operation_progress_set(operation, "archiving", 0, total, 0, "Collecting your workspace"));

  auto zip = ZipWriter::open(temp.fd());
  if (!zip) return std::unexpected(error_new("checkpoint_zip", zip.error()));
  Metadata base;
  base.schemaVersion = 1;
  base.projectName = project.name;
  base.excludedPackages = switches.excludePackages;
  base.excludedGit = switches.excludeGit;
  base.excludedGenerated = switches.excludeGenerated;
  ArchiveWritten written = TRY(checkpoint_entries_write(*zip, temp.fd(), deflate_level(preferences.backupCompression), listed,
                                                        std::move(base), workspace, switches, operation, total));
  TRYV(checkpoint_listing_recheck(listed, std::move(written.again), workspace, switches, operation));
  const Sealed sealed = TRY(checkpoint_seal(*zip, temp, archive));
  TRYV(checkpoint_publish(temp, archive, vault, operation));

  Checkpoint record;
  record.id = id;
  record.projectId = project.id;
  record.projectName = project.name;
  record.path = path_display(archive);
  record.createdAt = written.metadata.createdAt;
  record.label = unicode_trim(label);
  record.bytes = sealed.bytes;
  record.excludedPackages = switches.excludePackages;
  record.sha256 = sealed.sha256;
  if (auto added = library_checkpoint_add(store, record); !added)
    return std::unexpected(error_new("checkpoint_index", "The archive was saved at " + path_display(archive) +
                                                                       ", but could not be added to your Vault: " +
                                                                       added.error().message));
  return archive;
}

}  // namespace quenlow
