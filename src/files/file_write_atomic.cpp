/*
 * Recognises temporary file names of this program and clears leftovers from a folder.
 * temp_files_sweep runs temp_leftovers_sweep, then removes files with legacy names itself and
 * answers the sum; entries it cannot inspect or delete are passed over.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <vector>

#include "files/file_helpers.hpp"
#include "platform/fs.hpp"

namespace quenlow {

bool temp_name_is_ours(std::string_view name) { return temp_name_is_legacy(name) || temp_name_runtime(name).has_value(); }

std::size_t temp_files_sweep(const std::filesystem::path& folder) {
  std::size_t removed = temp_leftovers_sweep(folder);
  int raw = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) return removed;
  // On success the listing owns raw and closes it; only a failed fdopendir leaves that to this
  // function.
  UniqueDir listing(::fdopendir(raw));
  if (!listing) {
    ::close(raw);
    return removed;
  }
  const int folder_fd = ::dirfd(listing.get());
  // Names are collected first, so deleting does not disturb the readdir walk.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing.get()))
    if (temp_name_is_legacy(entry->d_name)) names.emplace_back(entry->d_name);
  for (const std::string& name : names) {
    // Only ordinary files of this user: never a link, a folder or someone else's file.
    struct stat st {};
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::unlinkat(folder_fd, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace quenlow
