#include "archive/archive_extract.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/cancelled.hpp"
#include "core/text.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "platform/temp_file.hpp"
#include "archive/archive_inspect.hpp"
#include "archive/thread_guard.hpp"
#include "archive/zip_reader.hpp"

namespace quenlow {

namespace {

constexpr std::size_t kPiece = 131072;
// Below this many file entries one thread is as quick.
constexpr std::size_t kParallelFiles = 64;

AppError limit_error() { return error_new("archive_size", "This archive exceeds the extraction size limit."); }

// Creates `relative` (and its missing parents) below the staging folder. A
// name that already stands there must be a real folder, never a link.
class FolderMaker {
 public:
  explicit FolderMaker(std::filesystem::path staging) : staging_(std::move(staging)) {}

  Result<void> make(const std::filesystem::path& relative) {
    std::filesystem::path walked;
    for (const auto& name : relative) {
      walked /= name;
      if (made_.contains(walked.native())) continue;
      std::filesystem::path full = staging_ / walked;
      // The umask decides, as for any folder the user makes.
      if (::mkdir(full.c_str(), 0777) != 0) {
        int err = errno;
        struct stat st{};
        if (err != EEXIST || ::lstat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
          return std::unexpected(error_from_io("create archive directory", full, err == EEXIST ? ENOTDIR : err));
      }
      made_.insert(walked.native());
    }
    return ok();
  }

 private:
  std::filesystem::path staging_;
  std::unordered_set<std::string> made_;
};

using Digest = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Digest digest_new() { return Digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free); }

std::string digest_hex(EVP_MD_CTX* digest) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(digest, out, &size);
  return hex_lower(out, size);
}

// Writes the reader's open entry to a new file at `target`; answers its
// SHA-256 when `digest` is given.
Result<std::string> entry_write(ZipReader& reader, const std::filesystem::path& target, const ExtractControl& control,
                                char* buffer, EVP_MD_CTX* digest, uint64_t& total, uint64_t size_limit,
                                const std::atomic<bool>* stopping) {
  if (digest && EVP_DigestInit_ex(digest, sha256_digest_type(), nullptr) != 1)
    return std::unexpected(error_from_io_text("extract file", target, "SHA-256 is not available"));
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return std::unexpected(error_from_io("create extracted file", target, errno));
  for (;;) {
    if (control.cancelled() || (stopping && *stopping))
      return std::unexpected(error_cancelled());
    auto got = reader.read(buffer, kPiece);
    if (!got) return std::unexpected(archive_crc_error(got.error()));
    if (*got == 0) break;
    if (total + *got < total) return std::unexpected(error_new("archive_size", "The archive size overflowed."));
    total += *got;
    if (total > size_limit) return std::unexpected(limit_error());
    if (digest) EVP_DigestUpdate(digest, buffer, *got);
    if (int error = fd_write_all(out.get(), buffer, *got); error != 0)
      return std::unexpected(error_from_io("extract file", target, error));
  }
  if (::close(out.release()) != 0) return std::unexpected(error_from_io("extract file", target, errno));
  return digest ? digest_hex(digest) : std::string();
}

Result<void> staging_flush(const std::filesystem::path& staging) {
  // One flush of the file system for every extracted file, before anyone
  // can publish or install them.
  UniqueFd folder(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder || ::syncfs(folder.get()) != 0) return std::unexpected(error_from_io("flush extracted file", staging, errno));
  return ok();
}

// One entry at a time, in central-directory order.
Result<uint64_t> extract_in_order(ZipReader& reader, const std::filesystem::path& staging, const ExtractControl& control,
                                  uint64_t size_limit, ExtractedDigests* digests) {
  const uint64_t count = reader.entry_count();
  FolderMaker folders(staging);
  std::unordered_set<std::string> keys;
  keys.reserve(count);
  auto buffer = std::make_unique_for_overwrite<char[]>(kPiece);
  Digest digest = digest_new();
  uint64_t total = 0;
  uint64_t index = 0;

  auto more = reader.first();
  for (;; ++index) {
    if (control.cancelled()) return std::unexpected(error_cancelled());
    if (!more) return std::unexpected(archive_entry_error(more.error()));
    if (!*more) break;
    auto entry = reader.current();
    if (!entry) return std::unexpected(archive_entry_error(entry.error()));
    if (auto opened = reader.open_entry(*entry); !opened) return std::unexpected(archive_entry_error(opened.error()));
    if (entry->symlink())
      return std::unexpected(error_new("archive_symlink", "Archives containing symbolic links cannot be extracted."));
    std::filesystem::path safe = TRY(archive_name_sanitize(entry->name));
    if (!keys.insert(unicode_lower(safe.native())).second)
      return std::unexpected(error_new("archive_duplicate", "The archive repeats a path: " + entry->name));
    if (entry->size > size_limit - total) return std::unexpected(limit_error());
    std::filesystem::path target = staging / safe;

    if (entry->folder()) {
      TRYV(folders.make(safe));
      more = reader.next();
      continue;
    }
    if (safe.has_parent_path()) TRYV(folders.make(safe.parent_path()));
    std::string sha256 =
        TRY(entry_write(reader, target, control, buffer.get(), digests ? digest.get() : nullptr, total, size_limit, nullptr));
    if (digests) (*digests)[safe.native()] = std::move(sha256);
    TRYV(control.progress(index + 1, count, total, entry->name));
    more = reader.next();
  }
  return total;
}

struct PlannedFile {
  ZipPosition position;
  std::filesystem::path safe;
  std::string name;
  uint64_t size = 0;
};

// The archive read through its central directory alone, when every entry
// would pass the checks made before writing it (names, links, repeats, the
// size limit, no file where another entry needs a folder); nullopt when any
// would not, and the entries are then left to extract_in_order, which meets
// the first refusal exactly where it stands. Creates the folders.
Result<std::optional<std::vector<PlannedFile>>> extraction_plan(ZipReader& reader, const std::filesystem::path& staging,
                                                                uint64_t size_limit) {
  using Plan = std::optional<std::vector<PlannedFile>>;
  std::vector<PlannedFile> files;
  std::vector<std::filesystem::path> folder_entries;
  std::unordered_set<std::string> keys;
  std::unordered_set<std::string> folders;
  keys.reserve(reader.entry_count());
  uint64_t total = 0;
  auto more = reader.first();
  for (;;) {
    if (!more) return Plan{};
    if (!*more) break;
    auto entry = reader.current();
    if (!entry || entry->symlink()) return Plan{};
    auto position = reader.position();
    if (!position) return Plan{};
    auto safe = archive_name_sanitize(entry->name);
    if (!safe || !keys.insert(unicode_lower(safe->native())).second || entry->size > size_limit - total) return Plan{};
    total += entry->size;
    std::filesystem::path folder = *safe;
    if (entry->folder()) {
      folder_entries.push_back(*safe);
    } else {
      files.push_back(PlannedFile{*position, *safe, entry->name, entry->size});
      folder = safe->parent_path();
    }
    // A folder in the set has its parents in it too.
    for (; !folder.empty(); folder = folder.parent_path())
      if (!folders.insert(folder.native()).second) break;
    more = reader.next();
  }
  for (const auto& file : files)
    if (folders.contains(file.safe.native())) return Plan{};
  if (files.size() < kParallelFiles) return Plan{};

  FolderMaker maker(staging);
  for (const auto& folder : folder_entries)
    if (!maker.make(folder)) return Plan{};
  for (const auto& file : files)
    if (file.safe.has_parent_path() && !maker.make(file.safe.parent_path())) return Plan{};
  return Plan{std::move(files)};
}

// The planned files on worker threads, each with its own reader of the same
// descriptor. Workers take files in order; after a failure no later file is
// started, and the failure of the earliest file is the one reported, as one
// entry at a time would have met it.
Result<uint64_t> extract_parallel(ZipReader& archive, const std::vector<PlannedFile>& files, uint64_t count,
                                  const std::filesystem::path& staging, const ExtractControl& control,
                                  ExtractedDigests* digests) {
  const unsigned threads = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16));
  // One reader per worker, sharing what the first learnt of the directory.
  std::vector<std::expected<ZipReader, ZipFailure>> readers;
  for (unsigned i = 0; i < threads; ++i) readers.push_back(archive.another());
  std::vector<std::optional<AppError>> errors(files.size());
  std::vector<std::string> sha256(digests ? files.size() : 0);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> failed_at{files.size()};
  std::atomic<uint64_t> written{0};
  std::atomic<std::size_t> finished_files{0};
  std::atomic<bool> stopping{false};
  std::mutex lock;
  std::condition_variable changed;
  unsigned running = threads;
  std::optional<AppError> thread_error;

  auto fail = [&](std::size_t index, AppError error) {
    errors[index] = std::move(error);
    std::size_t seen = failed_at.load();
    while (index < seen && !failed_at.compare_exchange_weak(seen, index)) {
    }
  };
  auto work_files = [&](unsigned worker) {
    auto buffer = std::make_unique_for_overwrite<char[]>(kPiece);
    Digest digest = digest_new();
    auto& reader = readers[worker];
    for (;;) {
      std::size_t index = next.fetch_add(1);
      if (index >= files.size() || index > failed_at.load()) break;
      const PlannedFile& file = files[index];
      if (control.cancelled()) {
        fail(index, error_cancelled());
        break;
      }
      if (!reader) {
        fail(index, archive_entry_error(reader.error()));
        break;
      }
      if (auto moved = reader->go_to(file.position); !moved) {
        fail(index, archive_entry_error(moved.error()));
        continue;
      }
      auto entry = reader->current();
      if (!entry) {
        fail(index, archive_entry_error(entry.error()));
        continue;
      }
      if (auto opened = reader->open_entry(*entry); !opened) {
        fail(index, archive_entry_error(opened.error()));
        continue;
      }
      uint64_t total = 0;
      Result<std::string> done;
      auto thrown = thread_body_guard([&] {
        done = entry_write(*reader, staging / file.safe, control, buffer.get(), digests ? digest.get() : nullptr, total,
                           file.size, &stopping);
      });
      if (thrown) done = std::unexpected(std::move(*thrown));
      reader->close_entry();
      written += total;
      if (!done) {
        fail(index, std::move(done.error()));
        continue;
      }
      if (digests) sha256[index] = std::move(*done);
      ++finished_files;
    }
  };
  // A worker that stops unexpectedly outside a file still fails the
  // extraction: the files it would have taken are not written.
  auto work = [&](unsigned worker) {
    if (auto thrown = thread_body_guard([&] { work_files(worker); })) {
      std::lock_guard guard(lock);
      if (!thread_error) thread_error = std::move(*thrown);
      stopping = true;
      failed_at = 0;
    }
    {
      std::lock_guard guard(lock);
      --running;
    }
    changed.notify_all();
  };

  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    auto started = thread_start("extraction", [&work, i] { work(i); });
    if (started) {
      workers.push_back(std::move(*started));
      continue;
    }
    // Those that started stop before their next file and are joined below.
    std::lock_guard guard(lock);
    if (!thread_error) thread_error = std::move(started.error());
    stopping = true;
    failed_at = 0;
    running -= threads - i;
    break;
  }
  // Progress from here, so the caller hears from one thread only. The wait
  // sets how fresh the figures it hears are.
  std::optional<AppError> progress_error;
  {
    std::unique_lock guard(lock);
    while (running > 0) {
      changed.wait_for(guard, std::chrono::milliseconds(100), [&] { return running == 0; });
      if (running == 0 || progress_error) continue;
      guard.unlock();
      std::size_t done = std::min(finished_files.load(), files.size() - 1);
      auto reported = control.progress(done + (count - files.size()), count, written.load(), files[done].name);
      if (!reported) {
        progress_error = std::move(reported.error());
        stopping = true;
        failed_at = 0;
      }
      guard.lock();
    }
  }
  for (auto& worker : workers) worker.join();
  if (progress_error) return std::unexpected(std::move(*progress_error));
  if (thread_error) return std::unexpected(std::move(*thread_error));
  for (auto& error : errors)
    if (error) return std::unexpected(std::move(*error));
  if (digests)
    for (std::size_t i = 0; i < files.size(); ++i) (*digests)[files[i].safe.native()] = std::move(sha256[i]);
  const uint64_t total = written.load();
  TRYV(control.progress(count, count, total, files.back().name));
  return total;
}

}  // namespace

Result<uint64_t> archive_extract_fd(int fd, const std::filesystem::path& archive, const std::filesystem::path& staging,
                                    const ExtractControl& control, uint64_t size_limit, ExtractedDigests* digests) {
  (void)archive;
  auto reader = ZipReader::open(fd);
  if (!reader) return std::unexpected(error_new("archive_format", "Could not read ZIP archive: " + reader.error()));
  const uint64_t count = reader->entry_count();
  if (count > kArchiveEntryLimit) return std::unexpected(error_new("archive_size", "This archive contains too many entries."));
  std::error_code ec;
  std::filesystem::create_directories(staging, ec);
  if (ec) return std::unexpected(error_from_io("create staging folder", staging, ec));

  if (control.cancelled()) return std::unexpected(error_cancelled());
  auto plan = TRY(extraction_plan(*reader, staging, size_limit));
  uint64_t total = 0;
  if (plan)
    total = TRY(extract_parallel(*reader, *plan, count, staging, control, digests));
  else
    total = TRY(extract_in_order(*reader, staging, control, size_limit, digests));
  TRYV(staging_flush(staging));
  return total;
}

Result<uint64_t> archive_extract(const std::filesystem::path& archive, const std::filesystem::path& staging,
                                 const ExtractControl& control, uint64_t size_limit) {
  UniqueFd fd = TRY(file_open_read(archive, "open archive"));
  return archive_extract_fd(fd.get(), archive, staging, control, size_limit);
}

}  // namespace quenlow
