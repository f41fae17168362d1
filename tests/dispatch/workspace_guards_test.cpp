/*
 * Checks the guards that decide whether a workspace command may go ahead, given the editor
 * sessions, the running operations and the state of the locks. The fixture holds all three as
 * plain members, so a test sets a session, poisons a lock or leaves an operation running, then
 * calls a guard and compares the exact error code and wording. Operations started here stay
 * running until a test finishes them, and later expectations build on that. The last tests cover
 * guards that run the work themselves and must settle the record or reservation afterwards.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "dispatch/workspace_guards.hpp"
#include "dispatch_support.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// Wording for the copy kind that `start` uses by default; package changes and recycling refuse
// with sentences of their own.
constexpr const char* kFileOperation = "Close this workspace in Unity before starting a file operation.";

struct GuardFixture : ::testing::Test {
  TempDir dir;
  std::shared_ptr<OperationMonitor> monitor = operation_monitor_new(dir.path());
  // Its own message is a marker that should not surface: the guards answer with the same code but
  // their own wording. The cache lock's message, in contrast, is passed on as it stands.
  PoisonMutex action_lock{"workspace_state", "poisoned"};
  PoisonMutex cache_lock{"cache_state", "The cache action lock is unavailable."};
  std::vector<EditorSessionInfo> sessions;
  std::optional<AppError> sessions_error;
  int session_calls = 0;
  // Reads the members at call time, so a test can change the sessions between calls. An error,
  // once set, wins over the session list, and the count shows whether a guard asked at all.
  EditorSessionList list = [this]() -> Result<std::vector<EditorSessionInfo>> {
    ++session_calls;
    if (sessions_error) return std::unexpected(*sessions_error);
    return sessions;
  };

  // Without a workspace the operation belongs to none, as for create and restore.
  Result<OperationEntryRef> start(std::optional<std::string> workspace, const OperationKindInfo& kind = operation_kind::copy) {
    return workspace_operation_start(*monitor, dir.path(), list, action_lock, kind.kind, std::move(workspace), kind.title);
  }
  void poison(PoisonMutex& lock) {
    try {
      auto guard = lock.lock();
      // Leaving by exception while the guard is held is what marks the lock as poisoned; an
      // ordinary release would not.
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(lock.poisoned());
  }
};

}  // namespace

TEST_F(GuardFixture, UnitySessionsBlockPerStatusAndCommand) {
  // An "opening" editor blocks a new operation but not a recycle check, so the two columns differ
  // in that row.
  struct Case {
    std::string status;
    bool blocks_start;
    bool blocks_recycle;
  } cases[] = {{"opening", true, false}, {"running", true, true}, {"closed", false, false}, {"failed", false, false}};
  for (const Case& c : cases) {
    // The running editor of another workspace is there in all four rows and must not block "ws".
    sessions = {{"other", "running"}, {"ws", c.status}};
    auto entry = start("ws");
    EXPECT_EQ(entry.has_value(), !c.blocks_start) << c.status;
    if (entry) {
      // Frees the workspace; otherwise the next row that should start would be refused as busy.
      operation_finish(**entry, OperationOutcome(std::nullopt));
    } else {
      EXPECT_EQ(entry.error(), error_new("editor_running", kFileOperation));
    }
    auto recycle = workspace_recycle_editor_check(list, "ws");
    EXPECT_EQ(recycle.has_value(), !c.blocks_recycle) << c.status;
    if (!recycle) {
      EXPECT_EQ(recycle.error(), error_new("editor_running", "Close Unity for this workspace before recycling its folder."));
    }
  }
  // No workspace (create, restore): sessions never block, but their failure does.
  sessions = {{"ws", "running"}};
  EXPECT_TRUE(start(std::nullopt, operation_kind::create).has_value());
  sessions_error = error_new("editor_state", "The editor process monitor is unavailable.");
  EXPECT_APP_ERROR(start(std::nullopt, operation_kind::restore), "editor_state",
                   "The editor process monitor is unavailable.");
  // The "closed" and "failed" rows and the create make three records. Refused starts leave none
  // behind.
  EXPECT_EQ(operation_list(*monitor)->size(), 3u);
}

TEST_F(GuardFixture, SecondStartOnTheSameWorkspaceIsBusy) {
  auto first = start("ws", operation_kind::checkpoint);
  ASSERT_TRUE(first.has_value());
  EXPECT_APP_ERROR(start("ws", operation_kind::checkpoint), "workspace_busy",
                   "Another operation is using this workspace. Check Dispatch for progress.");
  EXPECT_FALSE(action_lock.poisoned());
  EXPECT_TRUE(action_lock.lock().has_value());  // released on every path
}

TEST_F(GuardFixture, BrokenActionLockAnswersTheCommandsWording) {
  poison(action_lock);
  EXPECT_APP_ERROR(start("ws"), "workspace_state", "The workspace action lock is unavailable.");
  // The lock is tried before the sessions are asked for, so a broken lock costs no session lookup.
  EXPECT_EQ(session_calls, 0);
  // Would succeed if reached, so the error expected below can only come from the guard.
  auto launch = [](OperationEntryRef) -> Result<std::string> { return std::string("x"); };
  EXPECT_APP_ERROR(update_download_start(*monitor, dir.path(), action_lock, launch), "workspace_state",
                   "The action lock is unavailable.");
  EXPECT_APP_ERROR(basket_update_all_guard(*monitor, action_lock, "ws"), "workspace_state",
                   "The action lock is unavailable.");
  EXPECT_APP_ERROR(editor_launch_guard(*monitor, action_lock, "ws"), "workspace_state",
                   "The workspace action lock is unavailable.");
  EXPECT_APP_ERROR(cache_clear_guard(*monitor, action_lock, cache_lock), "workspace_state",
                   "The action lock is unavailable.");
  // None of the refusals left a record, although two of the calls would otherwise have started an
  // operation.
  EXPECT_TRUE(operation_list(*monitor)->empty());
}

TEST_F(GuardFixture, PackageApplyChecksThePlansWorkspace) {
  // Stands in for the lookup from a plan to its workspace. The caller passes a plan id, and the
  // guards then work on the workspace it gives.
  ReviewPlanWorkspace plans = [](std::string_view plan_id) -> Result<std::string> {
    if (plan_id == "missing") return std::unexpected(error_new("review_id", "Invalid review identifier."));
    return std::string("ws");
  };
  std::vector<std::string> launched;
  // Notes the operation it is handed but does not finish it, so "ws" stays busy after the first
  // successful apply.
  OperationLaunch launch = [&](OperationEntryRef entry) -> Result<std::string> {
    EXPECT_TRUE(action_lock.poisoned() == false);
    Operation op = snapshot_of(entry);
    launched.push_back(op.id);
    EXPECT_EQ(op.kind, "packages");
    EXPECT_EQ(op.title, "Apply package basket");
    EXPECT_EQ(op.projectId, std::string("ws"));
    return op.id;
  };
  EXPECT_APP_ERROR(package_apply_start(*monitor, dir.path(), list, action_lock, plans, "missing", launch), "review_id",
                   "Invalid review identifier.");
  // An editor that is still opening is enough to refuse package changes, as it is for a copy.
  sessions = {{"ws", "opening"}};
  EXPECT_APP_ERROR(package_apply_start(*monitor, dir.path(), list, action_lock, plans, "p", launch), "editor_running",
                   "Close this workspace in Unity before applying package changes.");
  sessions.clear();
  auto id = package_apply_start(*monitor, dir.path(), list, action_lock, plans, "p", launch);
  ASSERT_TRUE(id.has_value());
  // Exactly one launch: the unknown plan and the open editor were both refused before `launch` was
  // called.
  EXPECT_EQ(launched, std::vector<std::string>{*id});
  EXPECT_APP_ERROR(package_apply_start(*monitor, dir.path(), list, action_lock, plans, "p", launch), "workspace_busy",
                   "Another operation is using this workspace. Check Dispatch for progress.");
}

TEST_F(GuardFixture, OneUpdateDownloadAtATime) {
  // Returns without finishing the entry, so the first download is still running when the second is
  // asked for.
  OperationLaunch launch = [](OperationEntryRef entry) -> Result<std::string> { return snapshot_of(entry).id; };
  // A running copy must not stand in the way of a download, which belongs to no workspace.
  auto copy = start("ws");
  ASSERT_TRUE(copy.has_value());
  auto first = update_download_start(*monitor, dir.path(), action_lock, launch);
  ASSERT_TRUE(first.has_value());
  EXPECT_APP_ERROR(update_download_start(*monitor, dir.path(), action_lock, launch), "update_busy",
                   "A Quenlow update download is already in Dispatch.");
  EXPECT_TRUE(start("w2").has_value());  // the download blocks no other kind
}

TEST_F(GuardFixture, IdleWorkspaceGuardsAndStorageChecks) {
  auto entry = start("ws");
  ASSERT_TRUE(entry.has_value());
  // These three guards look at one workspace and share a code, but each tells the user what is
  // waiting. The same check on "other" passes while "ws" is busy.
  EXPECT_APP_ERROR(editor_launch_guard(*monitor, action_lock, "ws"), "workspace_busy",
                   "Wait for the workspace operation in Dispatch before starting Unity.");
  EXPECT_APP_ERROR(workspace_forget_guard(*monitor, action_lock, "ws"), "workspace_busy",
                   "Wait for the workspace operation to finish before removing it.");
  EXPECT_APP_ERROR(basket_update_all_guard(*monitor, action_lock, "ws"), "workspace_busy",
                   "Wait for this workspace's operation in Dispatch before preparing updates.");
  EXPECT_TRUE(editor_launch_guard(*monitor, action_lock, "other").has_value());
  const char* busy = "Wait for operations in Dispatch to finish before changing library storage.";
  // These guards cover shared storage, so an operation on any workspace refuses them. The recycle
  // preview of "other" is refused although the running copy is on "ws".
  EXPECT_APP_ERROR(library_recovery_apply_guard(*monitor, action_lock), "operation_busy", busy);
  EXPECT_APP_ERROR(cache_clear_guard(*monitor, action_lock, cache_lock), "operation_busy", busy);
  EXPECT_APP_ERROR(cache_inventory_guard(*monitor, cache_lock), "operation_busy", busy);
  EXPECT_APP_ERROR(workspace_recycle_preview_guard(*monitor, list, action_lock, "other"), "operation_busy", busy);
  operation_finish(**entry, OperationOutcome(std::nullopt));
  // The guards refused above pass once the copy is finished, which shows that they depend on
  // running operations and not on past ones.
  ASSERT_TRUE(cache_clear_guard(*monitor, action_lock, cache_lock).has_value());
  EXPECT_TRUE(workspace_recycle_preview_guard(*monitor, list, action_lock, "ws").has_value());
  EXPECT_TRUE(editor_launch_guard(*monitor, action_lock, "ws").has_value());
  // A broken cache lock answers its own error.
  poison(cache_lock);
  // The action lock is still sound here, so the error must come from the second lock this guard
  // takes.
  EXPECT_APP_ERROR(cache_clear_guard(*monitor, action_lock, cache_lock), "cache_state",
                   "The cache action lock is unavailable.");
  EXPECT_APP_ERROR(cache_inventory_guard(*monitor, cache_lock), "cache_state", "The cache action lock is unavailable.");
}

TEST_F(GuardFixture, RecycleRunsInsideTheRequestAndFinishesOnce) {
  std::function<Result<int>(OperationEntry&)> ok_run = [](OperationEntry& e) -> Result<int> {
    // Passing the commit step inside the run mirrors work that can no longer be cancelled.
    TRYV(operation_commit_begin(e));
    return 7;
  };
  // The run happens within this call, so its value comes straight back and the record is already
  // final on return.
  auto done = workspace_recycle_guarded<int>(*monitor, dir.path(), list, action_lock, "ws", ok_run);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(*done, 7);
  auto list_after = operation_list(*monitor);
  ASSERT_EQ(list_after->size(), 1u);
  EXPECT_EQ((*list_after)[0].kind, "workspace-recycle");
  EXPECT_EQ((*list_after)[0].title, "Send workspace to the trash");
  EXPECT_EQ((*list_after)[0].status, "completed");
  // The returned 7 goes to the caller and is not kept in the record.
  EXPECT_FALSE((*list_after)[0].resultPath.has_value());

  sessions = {{"ws", "running"}};
  EXPECT_APP_ERROR(workspace_recycle_guarded<int>(*monitor, dir.path(), list, action_lock, "ws", ok_run),
                   "editor_running", "Close Unity for this workspace before recycling its folder.");
  sessions.clear();
  std::function<Result<int>(OperationEntry&)> failing = [](OperationEntry&) -> Result<int> {
    return std::unexpected(error_new("recycle_followup", "Follow up."));
  };
  // The run's own error reaches the caller with its code and message unchanged.
  EXPECT_APP_ERROR(workspace_recycle_guarded<int>(*monitor, dir.path(), list, action_lock, "ws", failing),
                   "recycle_followup", "Follow up.");
  std::function<Result<int>(OperationEntry&)> throwing = [](OperationEntry&) -> Result<int> {
    throw std::runtime_error("shell crashed");
  };
  // Comes last because the exception passes through while the action lock is held and poisons it;
  // a later guarded call would be refused for the lock instead.
  EXPECT_THROW((void)workspace_recycle_guarded<int>(*monitor, dir.path(), list, action_lock, "ws", throwing),
               std::runtime_error);
  // The operation is not left running, even though the request failed.
  auto final_list = operation_list(*monitor);
  ASSERT_TRUE(final_list.has_value());
  // Covers the runs that succeeded, returned an error and threw. One left "running" would keep its
  // workspace busy.
  for (const Operation& op : *final_list) EXPECT_NE(op.status, "running");
  EXPECT_TRUE(action_lock.poisoned());
}

TEST_F(GuardFixture, UpdateInstallKeepsTheReservationOnlyAfterAHandOff) {
  auto failed = update_install_guarded(*monitor, action_lock, [] {
    return Result<void>(std::unexpected(error_new("update_handoff", "No.")));
  });
  EXPECT_FALSE(failed.has_value());
  // A failed hand-off gives the reservation back, which is why the start below can succeed.
  EXPECT_FALSE(monitor->update_installing.load());
  auto entry = start("ws");
  ASSERT_TRUE(entry.has_value());
  // The hand-off would succeed, so the refusal comes from the running copy alone.
  EXPECT_APP_ERROR(update_install_guarded(*monitor, action_lock, [] { return ok(); }), "update_busy",
                   "Wait for operations in Dispatch to finish before installing a Quenlow update.");
  operation_finish(**entry, OperationOutcome(std::nullopt));
  EXPECT_TRUE(update_install_guarded(*monitor, action_lock, [] { return ok(); }).has_value());
  // After a successful hand-off the reservation stays, so even the idle workspace "w2" cannot
  // start an operation.
  EXPECT_TRUE(monitor->update_installing.load());
  EXPECT_APP_ERROR(start("w2"), "update_installing",
                   "Quenlow is opening its update installer. New operations cannot start.");
}
