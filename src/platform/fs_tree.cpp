/*
 * Renames without replacing, removes whole trees and flushes folders, straight on POSIX and Linux
 * calls. Inside, errors travel as plain errno values with 0 for success, and the public functions
 * turn them into std::error_code. Tree removal opens the parent folder once and then works by
 * descriptor and name, so a folder moved elsewhere during the walk cannot redirect the steps below
 * it.
 */
#include "platform/fs_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/fs.hpp"

namespace quenlow {

namespace {

std::error_code os_error(int error) { return std::error_code(error, std::system_category()); }

// "/a/b/" names the same entry as "/a/b"; without the slash lstat and
// renames do not follow a final link.
std::filesystem::path without_trailing_separator(const std::filesystem::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Answers 0 or an errno value. Calls itself for each child, with the open folder as the new
// parent, so one descriptor stays open per level of depth.
int entry_remove(int parent, const char* name) {
  struct stat st {};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT) return errno;
    return 0;
  }
  // O_NOFOLLOW: a folder swapped for a link after the fstatat is refused
  // rather than entered.
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  // On success the stream owns fd and closedir closes it; only the failure branch closes it by
  // hand.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int error = errno;
    ::close(fd);
    return error;
  }
  // All names are gathered before the first removal, because deleting entries in the middle of a
  // readdir walk makes its results unspecified.
  std::vector<std::string> names;
  for (;;) {
    // readdir answers null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    dirent* item = ::readdir(dir);
    if (!item) break;
    std::string_view child(item->d_name);
    if (child == "." || child == "..") continue;
    names.emplace_back(child);
  }
  int error = errno;
  for (const std::string& child : names) {
    if (error != 0) break;
    error = entry_remove(::dirfd(dir), child.c_str());
  }
  ::closedir(dir);
  if (error != 0) return error;
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  return 0;
}

}  // namespace

std::error_code path_rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::filesystem::path source = without_trailing_separator(from);
  const std::filesystem::path target = without_trailing_separator(to);
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
  int error = errno;
  // Only these two codes lead to the fallback; any other, such as EEXIST or EXDEV, is the final
  // answer.
  if (error != EINVAL && error != ENOSYS) return os_error(error);
  // A file system without the flag: the caller holds the workspace lock, so
  // test-then-rename only races with programs that ignore it.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) return os_error(EEXIST);
  // Only ENOENT shows that the target is free; after any other lstat failure nothing is renamed.
  if (errno != ENOENT) return os_error(errno);
  if (::rename(source.c_str(), target.c_str()) != 0) return os_error(errno);
  return {};
}

std::error_code path_tree_remove(const std::filesystem::path& path) {
  const std::filesystem::path entry = without_trailing_separator(path);
  std::filesystem::path parent = entry.parent_path();
  std::string name = entry.filename().native();
  // The root folder has an empty file name, and "a/.." ends in ".."; neither names an entry that
  // can be removed from its parent.
  if (name.empty() || name == "." || name == "..") return os_error(EINVAL);
  if (parent.empty()) parent = ".";
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Without the parent the entry cannot exist either, which counts as already removed.
  if (fd < 0) return errno == ENOENT ? std::error_code() : os_error(errno);
  UniqueFd owned(fd);
  int error = entry_remove(owned.get(), name.c_str());
  return error == 0 ? std::error_code() : os_error(error);
}

std::error_code folder_sync(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  UniqueFd owned(fd);
  if (::fsync(owned.get()) != 0 && errno != EINVAL && errno != EROFS) return os_error(errno);
  return {};
}

}  // namespace quenlow
