#include "platform/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace quenlow {

namespace {

// The temporary file beside `target`, holding the contents (not yet flushed).
Result<TempFile> atomic_stage(const std::filesystem::path& target, std::string_view contents, bool private_file) {
  if (!target.has_filename() || !target.has_parent_path() || !target.has_relative_path())
    return std::unexpected(error_new("file_path", "The file needs a parent folder."));
  const std::filesystem::path parent = target.parent_path();
  if (private_file) {
    TRYV(folder_create_private(parent));
  } else {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(error_from_io("create directory", parent, ec));
  }
  TempFile staged = TRY(TempFile::create(parent, private_file ? TempMode::private_ : TempMode::shared));
  // A replaced file keeps its permission bits (fchmod is not narrowed by the umask).
  struct stat existing {};
  if (!private_file && ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      ::fchmod(staged.fd(), existing.st_mode & 0777) != 0)
    return std::unexpected(error_from_io("stage file", parent, errno));
  TRYV(staged.write(contents, target, "write file"));
  return staged;
}

Result<void> atomic_write(const std::filesystem::path& target, std::string_view contents, bool private_file) {
  TempFile staged = TRY(atomic_stage(target, contents, private_file));
  TRYV(staged.flush(target, "write file"));
  return staged.publish(target, "replace file");
}

}  // namespace

Result<void> file_write_atomic(const std::filesystem::path& target, std::string_view contents) {
  return atomic_write(target, contents, false);
}

Result<void> file_write_private(const std::filesystem::path& target, std::string_view contents) {
  return atomic_write(target, contents, true);
}

namespace {

// Makes `folder` 0700 after its missing parents. Parents that exist are taken
// as they are (a link among them is the user's own arrangement); the folder
// itself is looked at through a link only when `follow` says so.
Result<void> private_folder_make(const std::filesystem::path& folder, std::string_view action, bool follow) {
  auto status = [&](struct stat& st) { return follow ? ::stat(folder.c_str(), &st) : ::lstat(folder.c_str(), &st); };
  struct stat st {};
  if (status(st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(error_from_io(action, folder, ENOTDIR));
  }
  std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) TRYV(private_folder_make(parent, action, true));
  if (::mkdir(folder.c_str(), 0700) != 0) {
    int error = errno;
    if (error == EEXIST && status(st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(error_from_io(action, folder, error == EEXIST ? ENOTDIR : error));
  }
  // The umask may have narrowed the mode further than asked.
  ::chmod(folder.c_str(), 0700);
  return {};
}

}  // namespace

Result<void> folder_create_private(const std::filesystem::path& folder, std::string_view action) {
  // The folder itself is never a link: one put in its place would carry
  // Quenlow's private files wherever it points.
  return private_folder_make(folder, action, false);
}

struct AtomicWriteBatch::Pending {
  TempFile staged;
  std::filesystem::path target;
};

AtomicWriteBatch::AtomicWriteBatch(bool private_files) : private_files_(private_files) {}

AtomicWriteBatch::~AtomicWriteBatch() = default;

Result<void> AtomicWriteBatch::write(const std::filesystem::path& target, std::string_view contents) {
  TempFile staged = TRY(atomic_stage(target, contents, private_files_));
  // Start the write-back now so the flushes in commit() find little to do.
  ::sync_file_range(staged.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
  pending_.push_back(Pending{std::move(staged), target});
  const std::filesystem::path parent = target.parent_path();
  if (std::find(folders_.begin(), folders_.end(), parent) == folders_.end()) folders_.push_back(parent);
  // Bounded, so a long batch does not run out of descriptors.
  if (pending_.size() >= kOpenLimit) return commit();
  return {};
}

Result<void> AtomicWriteBatch::commit() {
  // Every staged file is on disk before any of them replaces its target;
  // clearing the list deletes whatever was not renamed.
  std::vector<Pending> pending = std::move(pending_);
  pending_.clear();
  for (Pending& entry : pending) TRYV(entry.staged.flush(entry.target, "write file"));
  for (Pending& entry : pending) TRYV(entry.staged.publish(entry.target, "replace file", true, false));
  return {};
}

Result<void> AtomicWriteBatch::finish() {
  auto committed = commit();
  // Renames done so far are made durable even when a later one failed.
  std::optional<AppError> flush_failure;
  for (const std::filesystem::path& folder : folders_)
    if (auto flushed = folder_flush(folder); !flushed && !flush_failure) flush_failure = flushed.error();
  folders_.clear();
  if (!committed) return committed;
  if (flush_failure) return std::unexpected(std::move(*flush_failure));
  return {};
}

}  // namespace quenlow
