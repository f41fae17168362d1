/*
 * Decides whether a workspace action may begin, then either registers its operation or hands back
 * the lock that keeps the answer valid. The action lock is taken before the checks, so two
 * requests using it cannot both pass and then both start. Two functions differ:
 * workspace_recycle_register relies on its caller for that lock, and cache_inventory_guard takes
 * the cache lock instead. The start functions let go of the lock on return, because the registered
 * operation then turns conflicting requests away by itself.
 */
#include "dispatch/workspace_guards.hpp"

namespace quenlow {

namespace {

// The status is compared as exact text, so "closed" and "failed" never block. File operations and
// package changes pass `opening_blocks` as true, recycling passes false.
bool session_blocks(const EditorSessionInfo& session, std::string_view workspace_id, bool opening_blocks) {
  if (session.projectId != workspace_id) return false;
  return session.status == "running" || (opening_blocks && session.status == "opening");
}

// editor_launch, workspace_forget and basket_update_all: the lock, then no
// running operation of the workspace.
Result<PoisonMutex::Guard> workspace_idle_guard(OperationMonitor& monitor, PoisonMutex& action_lock,
                                                std::string_view broken_message, std::string_view workspace_id,
                                                std::string_view busy_message) {
  // The lock comes before the query. In the reverse order an operation could be registered between
  // the answer and the lock, and the caller would go ahead beside it.
  auto guard = TRY(action_lock_take(action_lock, broken_message));
  if (TRY(operation_running_for_workspace(monitor, workspace_id)))
    return std::unexpected(error_new("workspace_busy", busy_message));
  return guard;
}

}  // namespace

Result<PoisonMutex::Guard> action_lock_take(PoisonMutex& action_lock, std::string_view broken_message) {
  auto guard = action_lock.lock();
  if (!guard) return std::unexpected(error_new("workspace_state", broken_message));
  // Ownership of the lock moves to the caller, who must keep the guard alive for as long as its
  // checks have to hold.
  return std::move(*guard);
}

Result<OperationEntryRef> workspace_operation_start(OperationMonitor& monitor, const std::filesystem::path& data_dir,
                                                    const EditorSessionList& sessions, PoisonMutex& action_lock,
                                                    std::string_view kind, std::optional<std::string> workspace_id,
                                                    std::string_view title) {
  auto guard = TRY(action_lock_take(action_lock, kWorkspaceActionLockBroken));
  // Listed for every kind: it also refreshes the sessions from their processes.
  std::vector<EditorSessionInfo> list = TRY(sessions());
  // Without a workspace id no session can refuse the start, but a session list that fails has
  // already done so above.
  if (workspace_id) {
    for (const EditorSessionInfo& session : list)
      if (session_blocks(session, *workspace_id, true))
        return std::unexpected(
            error_new("editor_running", "Close this workspace in Unity before starting a file operation."));
  }
  // `guard` is still held here, so no other start under this lock can run its checks before the
  // record is registered.
  return operation_start(monitor, data_dir, kind, std::move(workspace_id), title);
}

// Lists the sessions anew on every call. The preview and the registration both call it, so a Unity
// session started after the preview still stops the recycle.
Result<void> workspace_recycle_editor_check(const EditorSessionList& sessions, std::string_view workspace_id) {
  std::vector<EditorSessionInfo> list = TRY(sessions());
  for (const EditorSessionInfo& session : list)
    if (session_blocks(session, workspace_id, false))
      return std::unexpected(error_new("editor_running", "Close Unity for this workspace before recycling its folder."));
  return ok();
}

Result<std::string> package_apply_start(OperationMonitor& monitor, const std::filesystem::path& data_dir,
                                        const EditorSessionList& sessions, PoisonMutex& action_lock,
                                        const ReviewPlanWorkspace& plan_workspace, std::string_view plan_id,
                                        const OperationLaunch& launch) {
  auto guard = TRY(action_lock_take(action_lock, kWorkspaceActionLockBroken));
  // The plan decides which workspace is meant, so it is read first. The same id then serves the
  // session check and the registration, and the two cannot disagree.
  std::string workspace_id = TRY(plan_workspace(plan_id));
  std::vector<EditorSessionInfo> list = TRY(sessions());
  for (const EditorSessionInfo& session : list)
    if (session_blocks(session, workspace_id, true))
      return std::unexpected(
          error_new("editor_running", "Close this workspace in Unity before applying package changes."));
  const auto& kind = operation_kind::packages;
  OperationEntryRef entry = TRY(operation_start(monitor, data_dir, kind.kind, std::move(workspace_id), kind.title));
  // The entry is given away here, so nothing in this function can finish it. A `launch` that fails
  // must end the operation itself, as operation_worker_start does, or the workspace stays busy.
  return launch(std::move(entry));
}

Result<std::string> update_download_start(OperationMonitor& monitor, const std::filesystem::path& data_dir,
                                          PoisonMutex& action_lock, const OperationLaunch& launch) {
  auto guard = TRY(action_lock_take(action_lock, kActionLockBroken));
  const auto& kind = operation_kind::update_download;
  std::vector<Operation> records = TRY(operation_list(monitor));
  // A download carries no workspace id, so a second one is looked for by kind. Finished downloads
  // stay in the list and are passed over by the status test.
  for (const Operation& record : records)
    if (record.kind == kind.kind && record.status == operation_status::running)
      return std::unexpected(error_new("update_busy", "A Quenlow update download is already in Dispatch."));
  OperationEntryRef entry = TRY(operation_start(monitor, data_dir, kind.kind, std::nullopt, kind.title));
  return launch(std::move(entry));
}

Result<PoisonMutex::Guard> workspace_recycle_preview_guard(OperationMonitor& monitor, const EditorSessionList& sessions,
                                                           PoisonMutex& action_lock, std::string_view workspace_id) {
  auto guard = TRY(action_lock_take(action_lock, kWorkspaceActionLockBroken));
  // Covers operations of every workspace, so one running elsewhere also refuses the preview.
  TRYV(operation_busy_check(monitor));
  TRYV(workspace_recycle_editor_check(sessions, workspace_id));
  return guard;
}

// Must be called with the workspace action lock held, as workspace_recycle_guarded does. Both
// checks are made again here, since time may have passed since the preview.
Result<OperationEntryRef> workspace_recycle_register(OperationMonitor& monitor, const std::filesystem::path& data_dir,
                                                     const EditorSessionList& sessions, std::string_view workspace_id) {
  TRYV(operation_busy_check(monitor));
  TRYV(workspace_recycle_editor_check(sessions, workspace_id));
  const auto& kind = operation_kind::workspace_recycle;
  return operation_start(monitor, data_dir, kind.kind, std::string(workspace_id), kind.title);
}

// Only this workspace's operations count. One running for another workspace does not keep Unity
// from starting.
Result<PoisonMutex::Guard> editor_launch_guard(OperationMonitor& monitor, PoisonMutex& action_lock,
                                               std::string_view workspace_id) {
  return workspace_idle_guard(monitor, action_lock, kWorkspaceActionLockBroken, workspace_id,
                              "Wait for the workspace operation in Dispatch before starting Unity.");
}

Result<PoisonMutex::Guard> workspace_forget_guard(OperationMonitor& monitor, PoisonMutex& action_lock,
                                                  std::string_view workspace_id) {
  return workspace_idle_guard(monitor, action_lock, kWorkspaceActionLockBroken, workspace_id,
                              "Wait for the workspace operation to finish before removing it.");
}

Result<PoisonMutex::Guard> basket_update_all_guard(OperationMonitor& monitor, PoisonMutex& action_lock,
                                                   std::string_view workspace_id) {
  return workspace_idle_guard(monitor, action_lock, kActionLockBroken, workspace_id,
                              "Wait for this workspace's operation in Dispatch before preparing updates.");
}

Result<PoisonMutex::Guard> library_recovery_apply_guard(OperationMonitor& monitor, PoisonMutex& action_lock) {
  auto guard = TRY(action_lock_take(action_lock, kActionLockBroken));
  // Asks about all listed operations rather than those of one workspace. An early return releases
  // the action lock with `guard`.
  TRYV(operation_busy_check(monitor));
  return guard;
}

Result<CacheClearLocks> cache_clear_guard(OperationMonitor& monitor, PoisonMutex& action_lock, PoisonMutex& cache_lock) {
  auto action = TRY(action_lock_take(action_lock, kActionLockBroken));
  TRYV(operation_busy_check(monitor));
  // Taken last, so a clear that is refused as busy never waits for the cache lock. If this fails,
  // `action` is released on return.
  auto cache = TRY(cache_lock.lock());
  return CacheClearLocks{std::move(action), std::move(cache)};
}

Result<PoisonMutex::Guard> cache_inventory_guard(OperationMonitor& monitor, PoisonMutex& cache_lock) {
  // The lock precedes the check here, the reverse of cache_clear_guard. The action lock is not
  // involved, so holding this guard does not hold up the start functions above.
  auto cache = TRY(cache_lock.lock());
  TRYV(operation_busy_check(monitor));
  return cache;
}

Result<void> update_install_guarded(OperationMonitor& monitor, PoisonMutex& action_lock,
                                    const std::function<Result<void>()>& handoff) {
  auto guard = TRY(action_lock_take(action_lock, kActionLockBroken));
  UpdateInstallReservation reservation = TRY(update_install_reserve(monitor));
  auto handed = handoff();
  // keep() has to precede release(), which otherwise clears the flag and lets operations start
  // again. If `handoff` throws, the destructor releases the reservation without keeping it.
  if (handed) reservation.keep();
  reservation.release();
  return handed;
}

}  // namespace quenlow
