/*
 * Checks the workspace folder, refuses links on the way to its state folder, creates that folder
 * when needed and takes a file lock inside it. The order matters: nothing is created until the
 * workspace is known to be a folder and the state path has passed the link check. The lock lives
 * in the returned object, so the caller must keep that object until the whole operation is over.
 */
#include "transactions/workspace_lock.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/fs.hpp"
#include "transactions/workspace_path_link_check.hpp"

namespace quenlow {

Result<WorkspaceLock> workspace_lock_acquire(const std::filesystem::path& workspace) {
  std::error_code ec;
  if (!std::filesystem::is_directory(workspace, ec))
    return std::unexpected(
        error_new("project_missing", "The workspace folder is not available. Recovery has not created or changed it."));
  TRYV(workspace_path_link_check(workspace, std::filesystem::path(kStateFolder)));

  const std::filesystem::path state = workspace / kStateFolder;
  // EEXIST is no failure, since an earlier or concurrent operation may have made the folder. A
  // plain file of that name gives EEXIST too, and the directory check below catches it.
  if (::mkdir(state.c_str(), 0777) != 0 && errno != EEXIST)
    return std::unexpected(error_from_io("create workspace state", state, errno));
  if (!std::filesystem::is_directory(state, ec))
    return std::unexpected(error_from_io("create workspace state", state, ENOTDIR));

  const std::filesystem::path lock_path = state / "workspace.lock";
  if (auto entry = path_entry_read(lock_path)) {
    if (entry->kind == EntryKind::symlink)
      return std::unexpected(error_new("workspace_symlink", "The Quenlow workspace lock is a symbolic link."));
    // Opening a FIFO or socket for the lock could block or reach another program.
    if (entry->kind == EntryKind::special)
      return std::unexpected(error_from_io_text("open workspace lock", lock_path, "not a regular file"));
  }

  FileLockErrors errors{"open workspace lock", [](std::string_view reason) {
                          return error_new("workspace_busy",
                                                     "Another Quenlow operation has this workspace locked: " + std::string(reason));
                        }};
  FileLock file = TRY(file_lock_acquire(lock_path, errors));
  return WorkspaceLock(std::move(file));
}

}  // namespace quenlow
