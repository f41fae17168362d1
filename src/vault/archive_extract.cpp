/*
 * Unpacks a ZIP archive into a staging folder within a limit on total bytes. Entries are handled
 * one at a time in archive order: each is opened, checked for links, unusable names, repeats and
 * size, then created as a folder or streamed to a new file. The running total is shared by all
 * entries, and cancel requests are checked per entry and per piece. Everything is flushed once at
 * the end. After a failure, what was already extracted stays in the staging folder.
 */
#include "vault/archive_extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <unordered_set>

#include "core/text.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "vault/archive_inspect.hpp"
#include "vault/progress_throttle.hpp"
#include "vault/zip_reader.hpp"

namespace quenlow {

namespace {

constexpr std::size_t kPiece = 131072;

AppError limit_error() { return error_new("archive_size", "This archive exceeds the extraction size limit."); }

// Creates `relative` (and its missing parents) below the staging folder. A
// name that already stands there must be a real folder, never a link.
class FolderMaker {
 public:
  explicit FolderMaker(std::filesystem::path staging) : staging_(std::move(staging)) {}

  // Walks the path from the top, so "a/b/c" tries "a", "a/b" and "a/b/c". Paths already handled
  // are remembered, which spares the system calls for later files in the same folder.
  Result<void> make(const std::filesystem::path& relative) {
    std::filesystem::path walked;
    for (const auto& name : relative) {
      walked /= name;
      if (made_.contains(walked.native())) continue;
      std::filesystem::path full = staging_ / walked;
      if (::mkdir(full.c_str(), 0755) != 0) {
        // Saved at once, because the lstat below may overwrite errno.
        int err = errno;
        struct stat st{};
        // lstat looks at the name itself, so a link to a folder does not pass as a folder. A name
        // taken by something else is reported as ENOTDIR, which says more than "already exists".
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

Result<void> write_all(int fd, const char* data, std::size_t size, const std::filesystem::path& target) {
  // One write may take only part of the data, so the pointer and size move on by what was written.
  // An interrupted call is simply repeated.
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_from_io("extract file", target, errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return ok();
}

}  // namespace

Result<uint64_t> archive_extract_fd(int fd, const std::filesystem::path& archive, const std::filesystem::path& staging,
                                    OperationEntry& operation, uint64_t size_limit) {
  (void)archive;
  auto reader = ZipReader::open(fd);
  if (!reader) return std::unexpected(error_new_formatted("archive_format", "Could not read ZIP archive: " + reader.error()));
  const uint64_t count = reader->entry_count();
  // Checked before the count is used to reserve memory for the set of names.
  if (count > kArchiveEntryLimit) return std::unexpected(error_new("archive_size", "This archive contains too many entries."));
  std::error_code ec;
  std::filesystem::create_directories(staging, ec);
  if (ec) return std::unexpected(error_from_io("create staging folder", staging, ec));

  FolderMaker folders(staging);
  std::unordered_set<std::string> keys;
  keys.reserve(count);
  auto buffer = std::make_unique_for_overwrite<char[]>(kPiece);
  uint64_t total = 0;
  uint64_t index = 0;
  ProgressThrottle throttle;
  // Starts true so that an archive with no files sends no closing report with an empty name.
  bool reported_last = true;
  std::string last_name;

  auto more = reader->first();
  for (;; ++index) {
    if (operation_cancel_requested(operation)) return std::unexpected(operation_cancelled_error());
    if (!more) return std::unexpected(archive_entry_error(more.error()));
    if (!*more) break;
    auto entry = reader->current();
    if (!entry) return std::unexpected(archive_entry_error(entry.error()));
    if (auto opened = reader->open_entry(*entry); !opened) return std::unexpected(archive_entry_error(opened.error()));
    if (entry->symlink())
      return std::unexpected(error_new("archive_symlink", "Archives containing symbolic links cannot be extracted."));
    std::filesystem::path safe = TRY(archive_name_sanitize(entry->name));
    // Names are compared in lower case, so "Docs/A.txt" and "docs/a.txt" count as one path and the
    // second is refused. Parent folders made on the way are not entered here, so an archive may
    // list a folder after files inside it.
    if (!keys.insert(unicode_lower(safe.native())).second)
      return std::unexpected(error_new_formatted("archive_duplicate", "The archive repeats a path: " + entry->name));
    // Uses the declared size to refuse early. The total never exceeds the limit at this point, so
    // the subtraction cannot wrap: with a limit of 100 and 70 written, a declared 40 is more than
    // the 30 left.
    if (entry->size > size_limit - total) return std::unexpected(limit_error());
    std::filesystem::path target = staging / safe;

    if (entry->folder()) {
      TRYV(folders.make(safe));
      more = reader->next();
      continue;
    }
    // Archives need not list folders before their files, so missing parents are made here.
    if (safe.has_parent_path()) TRYV(folders.make(safe.parent_path()));
    // O_EXCL makes the open fail if anything already has this name, a link included, so an
    // extracted file never overwrites one.
    UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) return std::unexpected(error_from_io("create extracted file", target, errno));
    for (;;) {
      if (operation_cancel_requested(operation)) return std::unexpected(operation_cancelled_error());
      auto got = reader->read(buffer.get(), kPiece);
      if (!got) return std::unexpected(archive_crc_error(got.error()));
      if (*got == 0) break;
      if (total + *got < total) return std::unexpected(error_new("archive_size", "The archive size overflowed."));
      // Counts the bytes really unpacked, since the declared size is only the archive's claim. The
      // limit is tested before the piece is written.
      total += *got;
      if (total > size_limit) return std::unexpected(limit_error());
      TRYV(write_all(out.get(), buffer.get(), *got, target));
    }
    // Closed by hand because a late write error can first show up in close; release() keeps the
    // descriptor from being closed twice.
    if (::close(out.release()) != 0) return std::unexpected(error_from_io("extract file", target, errno));
    last_name = entry->name;
    reported_last = false;
    if (throttle.due()) {
      TRYV(operation_progress_set_formatted(operation, "extracting", index + 1, count, total, "Extracting " + last_name));
      reported_last = true;
    }
    more = reader->next();
  }
  // Sends the last file's progress if the throttle held it back. By now index equals the number of
  // entries walked, folders included, so it needs no + 1 as in the loop.
  if (!reported_last)
    TRYV(operation_progress_set_formatted(operation, "extracting", index, count, total, "Extracting " + last_name));

  // One flush of the file system for every extracted file, before anyone
  // can publish or install them.
  UniqueFd folder(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // syncfs covers the whole file system that holds the descriptor, so the staging folder alone is
  // enough to reach every file in it.
  if (!folder || ::syncfs(folder.get()) != 0) return std::unexpected(error_from_io("flush extracted file", staging, errno));
  return total;
}

Result<uint64_t> archive_extract(const std::filesystem::path& archive, const std::filesystem::path& staging,
                                 OperationEntry& operation, uint64_t size_limit) {
  UniqueFd fd = TRY(file_open_read(archive, "open archive"));
  // fd keeps ownership and closes the archive when this returns; the callee only borrows the
  // number.
  return archive_extract_fd(fd.get(), archive, staging, operation, size_limit);
}

}  // namespace quenlow
