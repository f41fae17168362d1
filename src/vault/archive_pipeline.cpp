/*
 * Readers take file indexes from the window, hash and compress each file, store its digest and
 * mark its end in the queues. The calling thread drains those queues by file index through
 * next_file(), so the entry order doesn't depend on which reader finishes first. The end of the
 * last file releases the manifest thread, which collects the digests and hands over compressed
 * pieces. Call start() and after_reading() before writing, next_file() once for each listed
 * non-folder in order, and manifest() last. A reader's or helper's error travels through the
 * queues to the writer, which returns it.
 */
#include "vault/archive_pipeline.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "archive/archive_inspect.hpp"
#include "archive/thread_guard.hpp"
#include "core/ids.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "vault/checkpoint_build.hpp"

namespace quenlow {

namespace {

constexpr std::size_t kPipelineReadSize = 131072;
// Deflate refers back at most 32 KiB, so a longer dictionary would gain nothing. A full piece must
// be at least this long, because read_file() cuts the next dictionary from its end.
constexpr std::size_t kPipelineDictionary = 32768;
constexpr uint64_t kPipelineProgressBytes = 1u << 20;
constexpr uint32_t kPipelineFileMode = 0100644;
// Folders need the search bit, or unzip tools make folders nobody can enter.
constexpr uint32_t kPipelineFolderMode = 040755;

using PipelineDigest = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Finalising ends the digest's run. A reader can use the same context for its next file only
// because read_file() initialises it again.
std::string pipeline_digest_hex(EVP_MD_CTX* digest) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(digest, out, &size);
  return hex_lower(out, size);
}

// The pointers lead into the caller's list, which must stay alive and unresized as long as the
// pipeline. A position in this result is also the file's index in the digests, window and queues.
std::vector<const WorkspaceFile*> pipeline_files(const std::vector<WorkspaceFile>& listed) {
  std::vector<const WorkspaceFile*> files;
  for (const WorkspaceFile& entry : listed)
    if (!entry.directory) files.push_back(&entry);
  return files;
}

// What a file may hold in memory ahead of the writer: a small file its
// whole data, a large one its pieces in flight.
std::vector<uint64_t> pipeline_costs(const std::vector<const WorkspaceFile*>& files, std::size_t piece_limit) {
  // The added 1 gives even an empty file a cost. With a limit of 10 pieces, a file below that
  // costs its size plus 1, and a larger one costs ten full pieces plus 1.
  std::vector<uint64_t> costs;
  costs.reserve(files.size());
  for (const WorkspaceFile* file : files)
    costs.push_back(std::min<uint64_t>(file->size, static_cast<uint64_t>(piece_limit) * kDeflatePieceSize) + 1);
  return costs;
}

AppError pipeline_zip_error(std::string_view code, std::string text) { return error_new(code, std::move(text)); }

}  // namespace

// What one reader keeps from file to file.
struct ArchivePipeline::Reader {
  explicit Reader(int level) : compressor(level) {}
  PieceCompressor compressor;
  PipelineDigest digest{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  PieceBytes dictionary;
  PieceBytes small;  // a small file's bytes, compressed right here
  // The folder of the last file, open: the files of one folder come one
  // after another, and opening each by its full path walks every folder
  // above it again.
  std::string folder;
  UniqueFd folder_fd;

  // The file, opened below the folder the reader has open.
  Result<UniqueFd> open(const WorkspaceFile& entry);
};

// Members initialise in the order the class declares them, and later ones use earlier ones: the
// piece limit needs the pool, and the digests, window and queues need the file list. Four pool
// threads give a limit of 2 * 4 + 2 = 10 pieces.
ArchivePipeline::ArchivePipeline(ZipWriter& zip, int level, const std::vector<WorkspaceFile>& listed,
                                 OperationEntry& operation)
    : zip_(zip),
      level_(level),
      operation_(operation),
      pool_(level, usable_cores()),
      piece_limit_(2 * pool_.threads() + 2),
      files_(pipeline_files(listed)),
      digests_(files_.size()),
      window_(pipeline_costs(files_, piece_limit_)),
      queues_(files_.size(), piece_limit_),
      spares_(ReadAheadWindow::kMaxFiles + piece_limit_ + pool_.threads()) {
  // With no files, no reader would ever report the last end, and the manifest thread would wait
  // for it in vain.
  if (files_.empty()) all_read_.put({});
}

Result<void> ArchivePipeline::start() {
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

// The flags are set before the window, queues and hand-off are released, so a thread that wakes
// sees them. Joining first would hang on a thread still waiting there. A second listing already
// under way is waited for through after_, so whatever its callback refers to must outlive this
// destructor.
ArchivePipeline::~ArchivePipeline() {
  abandoned_ = !manifest_written_;
  stopping_ = true;
  window_.stop();
  queues_.stop();
  all_read_.close();
  for (auto& reader : readers_) reader.join();
  if (after_.joinable()) after_.join();
}

Result<void> ArchivePipeline::after_reading(Metadata base, std::function<void()> then) {
  auto started = thread_start("the checkpoint manifest", [this, base = std::move(base), then = std::move(then)]() mutable {
    // An exception that left a thread's function would end the whole process, so it is turned into
    // an error for the writer.
    auto failed = thread_body_guard([&] { manifest_make(base, then); });
    if (failed) fail(std::move(*failed));
  });
  if (!started) return std::unexpected(std::move(started.error()));
  after_ = std::move(*started);
  return ok();
}

// A helper thread that stopped unexpectedly: the writer meets this error
// instead of the data it waits for.
void ArchivePipeline::fail(AppError error) {
  // The error goes in before the close: the close wakes manifest(), which then asks the queues for
  // a failure.
  queues_.fail(std::move(error));
  manifest_.close();
}

Result<void> ArchivePipeline::folder(const std::string& name) {
  if (auto done = zip_.folder(name, kPipelineFolderMode); !done)
    return std::unexpected(pipeline_zip_error("checkpoint_zip", done.error()));
  return ok();
}

Result<void> ArchivePipeline::next_file(uint64_t& written, uint64_t total, uint64_t& reported_at) {
  const WorkspaceFile& file = *files_[writing_];
  // Chosen from the listed size, because an entry written in pieces starts before its final size
  // is known. read_file() rejects a file whose size no longer matches the listing.
  const bool zip64 = deflate_entry_zip64(file.size, level_);
  bool first = true;
  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t size = 0;
  for (bool more = true; more;) {
    PieceQueues::Taken taken = TRY(queues_.take(writing_));
    if (!taken.piece) break;
    more = taken.more;
    DeflatePiece& piece = *taken.piece;
    piece.wait();
    // Copied now, because the piece has gone back to the spares by the time the progress is
    // counted.
    const uint64_t piece_size = piece.size;
    TRYV(write_piece(piece, file.relative, first, zip64, piece_size, crc, size, "checkpoint_write"));
    first = false;
    spares_.give_back(std::move(taken.piece));
    written += piece_size;
    // At most one report for each MiB written within a file: with the last report at 2,000,000,
    // the next waits until written reaches 3,048,576.
    if (written - reported_at >= kPipelineProgressBytes) {
      reported_at = written;
      TRYV(operation_progress_set(operation_, "archiving", written, total, written, "Saving " + file.relative));
    }
  }
  // A failed file ends without a last piece, which breaks the loop above, so its error is looked
  // up here. That must come before writing_ moves on, since the lookup uses the index.
  std::optional<AppError> error = queues_.error(writing_);
  ++writing_;
  window_.passed();
  if (error) return std::unexpected(std::move(*error));
  return operation_progress_set(operation_, "archiving", written, total, written, "Saved " + file.relative);
}

Result<Metadata> ArchivePipeline::manifest() {
  std::optional<ManifestMade> made = manifest_.take();
  // Checked before the missing manifest, because a failed helper also leaves the hand-off empty,
  // and its own error says more than the general one below.
  if (auto failure = queues_.failure()) return std::unexpected(std::move(*failure));
  if (!made || made->pieces.empty())
    return std::unexpected(error_new("checkpoint_metadata", "The checkpoint manifest could not be made."));
  const std::string name(kCheckpointManifestName);
  const bool zip64 = deflate_entry_zip64(made->size, level_);
  bool first = true;
  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t size = 0;
  for (auto& piece : made->pieces) {
    piece->wait();
    TRYV(write_piece(*piece, name, first, zip64, piece->size, crc, size, "checkpoint_metadata"));
    first = false;
  }
  // Tells the destructor that the run was not abandoned.
  manifest_written_ = true;
  return std::move(made->metadata);
}

// Adds one piece to the current entry. The caller starts crc and size at zero for each entry and
// passes the pieces in order; both then run on from call to call.
Result<void> ArchivePipeline::write_piece(DeflatePiece& piece, const std::string& name, bool first, bool zip64,
                                          uint64_t piece_size, uLong& crc, uint64_t& size, std::string_view write_code) {
  if (piece.failed) return std::unexpected(pipeline_zip_error(write_code, "Could not compress " + name));
  const int method = level_ == 0 ? 0 : Z_DEFLATED;
  // A sole piece already has its final size and checksum, so the entry is written in one call and
  // needs no begin and end.
  if (first && piece.last) {
    if (auto written = zip_.whole(name, kPipelineFileMode, method, level_, piece.output.data(), piece.output.size(),
                                  piece_size, piece.crc);
        !written)
      return std::unexpected(pipeline_zip_error(write_code, written.error()));
    size = piece_size;
    return ok();
  }
  if (first) {
    if (auto begun = zip_.begin_raw(name, kPipelineFileMode, method, level_, zip64); !begun)
      return std::unexpected(pipeline_zip_error("checkpoint_zip", begun.error()));
  }
  if (auto written = zip_.write(piece.output.data(), piece.output.size()); !written)
    return std::unexpected(pipeline_zip_error(write_code, written.error()));
  // Joins the checksums without reading the data again. The length must be that of the
  // uncompressed piece: for pieces of 100 and 40 bytes, the second call combines both values with
  // length 40.
  crc = crc32_combine64(crc, piece.crc, static_cast<z_off64_t>(piece_size));
  size += piece_size;
  if (piece.last) {
    if (auto ended = zip_.end_raw(size, static_cast<uint32_t>(crc)); !ended)
      return std::unexpected(pipeline_zip_error(write_code, ended.error()));
  }
  return ok();
}

void ArchivePipeline::manifest_make(Metadata& base, std::function<void()>& then) {
  // Nothing arrives when the pipeline stops before the last file has ended.
  if (!all_read_.take()) return;
  // Every file has ended: their digests no longer change.
  bool complete = true;
  // A file that failed leaves its digest empty, while a finished one has 64 hex digits. One gap
  // rules out both the manifest and the second listing.
  for (const std::string& digest : digests_)
    if (digest.empty()) complete = false;
  // Without a thread for it, the second listing is made after the writing.
  std::thread beside;
  // The listing starts before the manifest is compressed, so that the two overlap. An abandoned
  // run skips it, or the destructor would wait for a listing that nobody needs.
  if (complete && !abandoned_)
    if (auto started = thread_start("the second listing", std::move(then))) beside = std::move(*started);
  std::optional<ManifestMade> made;
  std::optional<AppError> failed;
  if (complete) {
    failed = thread_body_guard([&] {
      // The end hint makes each insertion cheap when the list is in key order; in another order it
      // costs time but not correctness.
      for (std::size_t i = 0; i < files_.size(); ++i)
        base.files.emplace_hint(base.files.end(), files_[i]->relative, digests_[i]);
      base.createdAt = timestamp_now();
      made = manifest_compress(base);
    });
  }
  // Each branch fills or closes the hand-off, since manifest() may already be waiting on it.
  if (failed)
    fail(std::move(*failed));
  else if (made)
    manifest_.put(std::move(*made));
  else
    manifest_.close();
  // The callback writes into its caller's variables, so this thread must not end before it does.
  if (beside.joinable()) beside.join();
}

// The manifest's text in pieces on the pool, each primed with the text before it.
ArchivePipeline::ManifestMade ArchivePipeline::manifest_compress(Metadata& metadata) {
  ManifestMade made;
  const std::string text = checkpoint_metadata_write(metadata);
  made.size = text.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t at = 0;
  // The body runs at least once, so even empty text would give one last piece, which manifest()
  // needs to close the entry.
  do {
    auto piece = std::make_shared<DeflatePiece>();
    const std::size_t size = std::min(kDeflatePieceSize, text.size() - at);
    // The piece gets its own copy, because the text is gone when this method returns while the
    // pool may still be compressing.
    piece->data.assign(bytes + at, bytes + at + size);
    // Holds at most the 32768 bytes before the cut: a cut at 100000 would take bytes 67232 to
    // 99999. The first piece has nothing before it.
    if (at > 0) piece->dictionary.assign(bytes + at - std::min(at, kPipelineDictionary), bytes + at);
    at += size;
    piece->last = at == text.size();
    pool_.submit(piece);
    made.pieces.push_back(std::move(piece));
  } while (at < text.size());
  made.metadata = std::move(metadata);
  return made;
}

void ArchivePipeline::read_loop() {
  auto failed = thread_body_guard([&] {
    Reader reader(level_);
    read_files(reader);
  });
  if (failed) fail(std::move(*failed));
}

// Files in list order, as the read-ahead window lets them go.
void ArchivePipeline::read_files(Reader& reader) {
  const std::function<void(bool)> blocked = [this](bool waiting) { queues_.reader_blocked(waiting); };
  while (std::optional<std::size_t> index = window_.take(blocked)) {
    std::shared_ptr<DeflatePiece> whole;  // a small file's one piece, handed over with its end
    Result<std::string> done;
    // A throw while reading one file becomes that file's error, so the file still gets its end and
    // the writer doesn't wait for it forever.
    if (auto thrown = thread_body_guard([&] { done = read_file(*index, reader, whole); }))
      done = std::unexpected(std::move(*thrown));
    std::optional<AppError> error;
    if (done)
      digests_[*index] = std::move(*done);
    else
      error = std::move(done.error());
    // The digest is stored before this call, because the last end releases the thread that reads
    // all digests without a lock. A failed file hands over no piece.
    if (queues_.end(*index, done ? std::move(whole) : nullptr, std::move(error))) all_read_.put({});
  }
}

Result<UniqueFd> ArchivePipeline::Reader::open(const WorkspaceFile& entry) {
  const std::size_t slash = entry.relative.rfind('/');
  const std::string_view parent =
      slash == std::string::npos ? std::string_view() : std::string_view(entry.relative).substr(0, slash);
  // The descriptor is tested too, because a top-level file has an empty parent, which equals the
  // initial folder name before anything is open.
  if (!folder_fd || parent != folder) {
    folder_fd = UniqueFd(::open(entry.path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd) {
      folder.clear();
      return std::unexpected(error_from_io("open checkpoint file", entry.path, errno));
    }
    folder = parent;
  }
  // For "Assets/Art/a.png" the parent is "Assets/Art" and this points at "a.png"; without a slash
  // it is the whole name.
  const char* name = entry.relative.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  // O_NOFOLLOW refuses a file replaced by a symbolic link, and O_NONBLOCK keeps a FIFO put in its
  // place from hanging the reader. The file type is checked after reading.
  UniqueFd fd(::openat(folder_fd.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(error_from_io("open checkpoint file", entry.path, errno));
  return fd;
}

// Reads the file once: each block is hashed, and each piece compressed.
// A large file is read straight into its pieces; a small one into the
// reader's buffer, and compressed right here. Pieces are cut at whole
// multiples of kDeflatePieceSize whatever read() answers, so the same file
// always gives the same entry bytes.
Result<std::string> ArchivePipeline::read_file(std::size_t index, Reader& reader,
                                               std::shared_ptr<DeflatePiece>& whole_out) {
  const WorkspaceFile& entry = *files_[index];
  if (checkpoint_reader_fault_for_tests) checkpoint_reader_fault_for_tests(entry.relative);
  if (operation_cancel_requested(operation_)) return std::unexpected(error_cancelled());
  UniqueFd fd = TRY(reader.open(entry));
  // Read-ahead already covers a small file whole.
  if (entry.size >= kDeflatePieceSize) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  EVP_MD_CTX* digest = reader.digest.get();
  if (!digest || EVP_DigestInit_ex(digest, sha256_digest_type(), nullptr) != 1)
    return std::unexpected(error_from_io_text("read checkpoint file", entry.path, "SHA-256 is not available"));

  std::shared_ptr<DeflatePiece> piece;  // the large file's piece being filled
  auto piece_start = [&] {
    piece = spares_.take();
    piece->data.resize(kDeflatePieceSize);
  };
  if (entry.size >= kDeflatePieceSize)
    piece_start();
  else
    reader.small.resize(kDeflatePieceSize);
  auto target = [&] { return piece ? piece->data.data() : reader.small.data(); };
  std::size_t filled = 0;
  bool first = true;
  // Bytes left from the previous file would prime this one's first piece, and an unzip tool could
  // not resolve references to them.
  reader.dictionary.clear();
  for (;;) {
    if (operation_cancel_requested(operation_) || stopping_) return std::unexpected(error_cancelled());
    // Tested before reading on, so a full piece is sent without knowing whether more follows. A
    // file of exactly two pieces therefore ends with a third, empty one that carries the last
    // mark.
    if (filled == kDeflatePieceSize) {
      if (!piece) {  // a small file that grew after it was listed
        piece = spares_.take();
        piece->data.assign(reader.small.begin(), reader.small.begin() + static_cast<std::ptrdiff_t>(filled));
      }
      piece->size = filled;
      piece->dictionary.swap(reader.dictionary);
      // Copied before the piece is submitted, since from then on the pool and the writer work with
      // it.
      reader.dictionary.assign(piece->data.end() - kPipelineDictionary, piece->data.end());
      pool_.submit(piece);
      if (!queues_.push(index, std::move(piece))) return std::unexpected(error_cancelled());
      first = false;
      piece_start();
      filled = 0;
    }
    ssize_t n = ::read(fd.get(), target() + filled, std::min(kPipelineReadSize, kDeflatePieceSize - filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_from_io("read checkpoint file", entry.path, errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(digest, target() + filled, static_cast<std::size_t>(n));
    filled += static_cast<std::size_t>(n);
  }
  // Checked after the last read and on the same descriptor, so a change of size or modification
  // time since the listing fails the file. A listing without a time counts as changed too.
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(error_from_io("recheck checkpoint file", entry.path, errno));
  auto modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  if (static_cast<uint64_t>(st.st_size) != entry.size || !entry.modified || *entry.modified != modified ||
      !S_ISREG(st.st_mode))
    return std::unexpected(
        error_new("workspace_changed", entry.relative + " changed while it was being saved. Close Unity and retry."));
  if (first) {
    // The whole file in one piece: compressed right here, and only its
    // output waits for the writer.
    const unsigned char* bytes = target();
    // When the bytes lie in the piece itself, the move keeps them in place, so the pointer taken
    // above stays valid. They may be cleared only after compression.
    std::shared_ptr<DeflatePiece> whole = piece ? std::move(piece) : spares_.take();
    whole->size = filled;
    whole->last = true;
    whole->failed = !reader.compressor.run({bytes, filled}, {}, true, whole->output, whole->crc);
    whole->data.clear();
    // No pool thread ever sees this piece, so it is marked here for the writer's wait().
    whole->finished = true;
    whole_out = std::move(whole);
    return pipeline_digest_hex(digest);
  }
  // Cuts off the unused rest of the buffer, which may hold bytes of an earlier file.
  piece->data.resize(filled);
  piece->size = filled;
  piece->last = true;
  piece->dictionary.swap(reader.dictionary);
  pool_.submit(piece);
  if (!queues_.push(index, std::move(piece))) return std::unexpected(error_cancelled());
  return pipeline_digest_hex(digest);
}

}  // namespace quenlow
