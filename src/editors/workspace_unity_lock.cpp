/*
 * Decides whether a workspace is free to work on, by testing Temp/UnityLockfile for locks held
 * elsewhere. workspace_ready_check asks transaction_pending_check first and looks at the lock only
 * when that passes.
 */
#include "editors/workspace_unity_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/fs.hpp"
#include "transactions/pending_check.hpp"

namespace quenlow {

Result<void> workspace_unity_lock_check(const std::filesystem::path& workspace) {
  const std::filesystem::path lock_path = workspace / "Temp" / "UnityLockfile";
  struct stat st {};
  if (::stat(lock_path.c_str(), &st) != 0) return {};
  // Never blocks on a FIFO; only a regular file is a lock file.
  UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    if (errno == EBUSY || errno == ETXTBSY)
      return std::unexpected(error_new("project_busy", "Unity already has this workspace open."));
    return std::unexpected(error_from_io("inspect workspace lock", lock_path, errno));
  }
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(error_from_io_text("inspect workspace lock", lock_path, "not a regular file"));
  const AppError busy = error_new("project_busy", "Unity or another process has this workspace open.");
  // Unity's lock may be either kind; both are tested and released on close.
  struct flock probe {};
  // The zeroed start and length cover the whole file, and an OFD call needs the zeroed l_pid.
  // F_OFD_GETLK takes no lock: it sets l_type to F_UNLCK when this one could be placed.
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (::fcntl(fd.get(), F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK) return std::unexpected(busy);
  // This does take the lock, without waiting; closing fd on return gives it up.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(busy);
  return {};
}

Result<void> workspace_ready_check(const std::filesystem::path& workspace) {
  TRYV(transaction_pending_check(workspace));
  return workspace_unity_lock_check(workspace);
}

}  // namespace quenlow
