// The cross-process lock of one workspace: an exclusive flock on the empty
// file ".quenlow/workspace.lock", held for a whole file operation.
#pragma once

#include <filesystem>

#include "core/error.hpp"
#include "core/lock.hpp"

namespace quenlow {

inline constexpr std::string_view kStateFolder = ".quenlow";
inline constexpr std::string_view kTransactionsFolder = ".quenlow/transactions";

// Released by dropping it (closing the file). The lock file is never deleted.
class WorkspaceLock {
 public:
  explicit WorkspaceLock(FileLock file) : file_(std::move(file)) {}
  bool held() const { return file_.held(); }
  void release() { file_.release(); }

 private:
  FileLock file_;
};

// 20 tries 5 ms apart. Errors: "project_missing", "workspace_symlink",
// "filesystem" and "workspace_busy".
Result<WorkspaceLock> workspace_lock_acquire(const std::filesystem::path& workspace);

}  // namespace quenlow
