// The checks that keep one running operation per workspace, none while Unity
// has the workspace open, and none while the update installer is handed off.
// Checks and registration happen as one step under the workspace action lock.
//
// Lock order: workspace action lock, then the cache action lock, then the
// editor session registry (inside the session lister), then Dispatch.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/lock.hpp"
#include "dispatch/operation_monitor.hpp"
#include "dispatch/operation_worker.hpp"

namespace quenlow {

// What the guards read of a Unity editor session.
struct EditorSessionInfo {
  std::string projectId;
  std::string status;  // "opening", "running", "closed" or "failed"
};
// Refreshes and copies the editor session registry, in its order.
using EditorSessionList = std::function<Result<std::vector<EditorSessionInfo>>()>;
// The workspace id of a saved review plan.
using ReviewPlanWorkspace = std::function<Result<std::string>(std::string_view plan_id)>;
// Starts the worker of a registered operation and answers its id.
using OperationLaunch = std::function<Result<std::string>(OperationEntryRef entry)>;

// The two wordings of a broken workspace action lock, per command.
inline constexpr std::string_view kWorkspaceActionLockBroken = "The workspace action lock is unavailable.";
inline constexpr std::string_view kActionLockBroken = "The action lock is unavailable.";

// Takes the lock; a broken one answers "workspace_state" with the message.
Result<PoisonMutex::Guard> action_lock_take(PoisonMutex& action_lock, std::string_view broken_message);

// Registers an operation of `kind` once no Unity session of the workspace is
// opening or running. recovery_apply, workspace_copy, archive_restore,
// migration_apply, workspace_create and checkpoint_create start through it.
// The lock is released before it returns.
Result<OperationEntryRef> workspace_operation_start(OperationMonitor& monitor, const std::filesystem::path& data_dir,
                                                    const EditorSessionList& sessions, PoisonMutex& action_lock,
                                                    std::string_view kind, std::optional<std::string> workspace_id,
                                                    std::string_view title);

// Only a "running" session stops a recycle; an "opening" one does not.
Result<void> workspace_recycle_editor_check(const EditorSessionList& sessions, std::string_view workspace_id);

// package_apply: plan lookup, Unity check, registration and worker start, all
// under the lock. Answers the operation id.
Result<std::string> package_apply_start(OperationMonitor& monitor, const std::filesystem::path& data_dir,
                                        const EditorSessionList& sessions, PoisonMutex& action_lock,
                                        const ReviewPlanWorkspace& plan_workspace, std::string_view plan_id,
                                        const OperationLaunch& launch);

// update_download: one download at a time; no Unity check. Answers the id.
Result<std::string> update_download_start(OperationMonitor& monitor, const std::filesystem::path& data_dir,
                                          PoisonMutex& action_lock, const OperationLaunch& launch);

// The bodies below keep the returned lock(s) for the rest of the request.
Result<PoisonMutex::Guard> workspace_recycle_preview_guard(OperationMonitor& monitor, const EditorSessionList& sessions,
                                                           PoisonMutex& action_lock, std::string_view workspace_id);
Result<PoisonMutex::Guard> editor_launch_guard(OperationMonitor& monitor, PoisonMutex& action_lock,
                                               std::string_view workspace_id);
Result<PoisonMutex::Guard> workspace_forget_guard(OperationMonitor& monitor, PoisonMutex& action_lock,
                                                  std::string_view workspace_id);
Result<PoisonMutex::Guard> basket_update_all_guard(OperationMonitor& monitor, PoisonMutex& action_lock,
                                                   std::string_view workspace_id);
Result<PoisonMutex::Guard> library_recovery_apply_guard(OperationMonitor& monitor, PoisonMutex& action_lock);

struct CacheClearLocks {
  PoisonMutex::Guard action;
  PoisonMutex::Guard cache;
};
// Busy check, then the cache action lock (whose own error is answered).
Result<CacheClearLocks> cache_clear_guard(OperationMonitor& monitor, PoisonMutex& action_lock, PoisonMutex& cache_lock);
// cache_inventory: the cache action lock only, then the busy check.
Result<PoisonMutex::Guard> cache_inventory_guard(OperationMonitor& monitor, PoisonMutex& cache_lock);

// update_install: reserve, hand off, and keep the reservation only when the
// hand-off succeeded (no operation can start until the process ends).
Result<void> update_install_guarded(OperationMonitor& monitor, PoisonMutex& action_lock,
                                    const std::function<Result<void>()>& handoff);

// Registration for workspace_recycle; the request then runs and finishes it.
Result<OperationEntryRef> workspace_recycle_register(OperationMonitor& monitor, const std::filesystem::path& data_dir,
                                                     const EditorSessionList& sessions, std::string_view workspace_id);

// workspace_recycle: the whole request under the lock, with no worker and
// no event. The operation is finished with the run's outcome; an exception
// finishes it as "operation_panic" before it goes on to the command frame.
template <class T>
Result<T> workspace_recycle_guarded(OperationMonitor& monitor, const std::filesystem::path& data_dir,
                                    const EditorSessionList& sessions, PoisonMutex& action_lock,
                                    std::string_view workspace_id, const std::function<Result<T>(OperationEntry&)>& run) {
  auto guard = TRY(action_lock_take(action_lock, kWorkspaceActionLockBroken));
  OperationEntryRef entry = TRY(workspace_recycle_register(monitor, data_dir, sessions, workspace_id));
  std::optional<Result<T>> result;
  try {
    result.emplace(run(*entry));
  } catch (...) {
    operation_finish(*entry, std::unexpected(operation_panic_error()));
    throw;
  }
  if (*result)
    operation_finish(*entry, OperationOutcome(std::nullopt));
  else
    operation_finish(*entry, std::unexpected(result->error()));
  return std::move(*result);
}

}  // namespace quenlow
