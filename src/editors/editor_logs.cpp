/*
 * Lists and reads the logs in the editor-logs folder of the data directory. Listing examines the
 * folder's direct entries, keeps regular files and puts the newest first. Reading takes a path
 * from the caller, resolves it, requires it to lie below the folder, then opens it again relative
 * to a descriptor of that folder, so that a change between check and open cannot lead elsewhere.
 * Both cap their work, and they share no state.
 */
#include "editors/editor_logs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/ids.hpp"
#include "core/path_within.hpp"
#include "core/text.hpp"
#include "platform/fs.hpp"

namespace quenlow {

namespace {

AppError outside_error() {
  return error_new("log_path", "Only Quenlow\u2019s own editor and operation logs can be read here.");
}

std::chrono::system_clock::time_point modified_time(const struct stat& st) {
  using namespace std::chrono;
  auto since = seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec);
  return system_clock::time_point(duration_cast<system_clock::duration>(since));
}

// Opens `relative` below the folder without following any link and without
// leaving it, whatever happens to the entries meanwhile.
int open_beneath(int folder_fd, const std::filesystem::path& relative) {
  // Zeroed because openat2 refuses a call with unknown bits set or with a mode when no file is
  // being created.
  struct open_how how {};
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the caller then rejects it
  // by its file type.
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // A link in the path fails with ELOOP and a step out of the folder with EXDEV; editor_log_read
  // reports both as outside_error.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, folder_fd, relative.c_str(), &how, sizeof how));
}

}  // namespace

Result<std::vector<LogFile>> editor_log_list(const std::filesystem::path& data_dir) {
  std::filesystem::path folder = data_dir / "editor-logs";
  std::vector<LogFile> logs;
  struct stat folder_st {};
  // Before the first log is written there may be no folder, which gives an empty list, not an
  // error.
  if (::stat(folder.c_str(), &folder_st) != 0) return logs;
  UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return std::unexpected(error_from_io("list logs", folder, errno));
  // fdopendir takes over the descriptor it is given and closedir closes it. The duplicate leaves
  // folder_fd usable for fstatat.
  int listing_fd = ::dup(folder_fd.get());
  DIR* listing = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
  if (!listing) {
    // Saved first, since close may overwrite errno.
    int error = errno;
    if (listing_fd >= 0) ::close(listing_fd);
    return std::unexpected(error_from_io("list logs", folder, error));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> listing_owner(listing, ::closedir);

  std::size_t examined = 0;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    struct dirent* entry = ::readdir(listing);
    if (!entry) {
      if (errno != 0) return std::unexpected(error_from_io("list logs", folder, errno));
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // Counts skipped entries such as folders and links too. Past the limit the listing ends
    // without an error, and the sort ranks only what was examined.
    if (++examined > kLogListEntryLimit) break;
    struct stat st {};
    if (::fstatat(folder_fd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since the listing saw it
      return std::unexpected(error_from_io("list logs", folder, errno));
    }
    if (!S_ISREG(st.st_mode)) continue;  // folders, links, FIFOs, sockets, devices
    logs.push_back(LogFile{utf8_sanitize(entry->d_name), path_display(folder / entry->d_name),
                           static_cast<uint64_t>(st.st_size), timestamp_format(modified_time(st))});
  }
  // Newest first, entries without a time last; ties keep the folder's order.
  std::stable_sort(logs.begin(), logs.end(), [](const LogFile& a, const LogFile& b) {
    if (!a.modifiedAt || !b.modifiedAt) return a.modifiedAt.has_value() && !b.modifiedAt.has_value();
    return *a.modifiedAt > *b.modifiedAt;
  });
  // Must follow the sort, so that the oldest entries are the ones dropped.
  if (logs.size() > kLogListLimit) logs.resize(kLogListLimit);
  return logs;
}

Result<LogText> editor_log_read(const std::filesystem::path& data_dir, const std::string& path) {
  std::filesystem::path requested(path);
  std::filesystem::path resolved;
  struct stat st {};
  if (::stat(requested.c_str(), &st) == 0) {
    resolved = TRY(path_canonical(requested, "locate log"));
  } else {
    // A file that does not exist cannot be resolved, so its parent is resolved and the name
    // appended. A log not yet written then gives an empty result instead of an error.
    if (!requested.has_parent_path()) return std::unexpected(error_new("log_path", "Invalid log file path."));
    std::filesystem::path parent = TRY(path_canonical(requested.parent_path(), "locate log folder"));
    std::filesystem::path name = requested.filename();
    // The name is appended unresolved, so ".." would point above the parent that was just
    // resolved.
    if (name.empty() || name == "." || name == "..") return std::unexpected(error_new("log_path", "Choose a log file."));
    resolved = parent / name;
  }
  // Resolved like the requested path; otherwise a link in the data directory's own path would make
  // its logs seem to lie outside.
  std::filesystem::path folder = TRY(path_canonical(data_dir / "editor-logs", "locate log folder"));
  // Strictly below: the folder itself is not a log.
  std::optional<std::filesystem::path> relative = path_rest_within(resolved, folder);
  if (!relative || relative->empty()) return std::unexpected(outside_error());

  UniqueFd folder_fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return std::unexpected(error_from_io("locate log folder", folder, errno));
  UniqueFd fd(open_beneath(folder_fd.get(), *relative));
  if (!fd) {
    int error = errno;
    if (error == ENOENT) return LogText{path_display(resolved), "", false, false};
    // A link or a mount crossing appeared after the path was resolved.
    if (error == ELOOP || error == EXDEV) return std::unexpected(outside_error());
    return std::unexpected(error_from_io("read log", resolved, error));
  }
  // Inspects the opened file, not the path, which may have been replaced since the first stat.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(error_from_io("inspect log", resolved, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(error_from_io("read log", resolved, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  uint64_t size = static_cast<uint64_t>(st.st_size);
  bool truncated = size > kLogReadLimit;
  // Keeps the end of a long log: with a limit of 100 bytes, a file of 250 is read from offset 150.
  if (truncated && ::lseek(fd.get(), static_cast<off_t>(size - kLogReadLimit), SEEK_SET) < 0)
    return std::unexpected(error_from_io("read recent log", resolved, errno));
  // The size is fixed here, so text that Unity appends during the read is left out.
  std::string bytes(static_cast<std::size_t>(std::min(size, kLogReadLimit)), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_from_io("read log", resolved, errno));
    }
    if (n == 0) break;  // the file shrank meanwhile
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  // Starting at a byte offset can cut a character in half; utf8_sanitize deals with the broken
  // bytes.
  return LogText{path_display(resolved), utf8_sanitize(bytes), truncated, true};
}

}  // namespace quenlow
