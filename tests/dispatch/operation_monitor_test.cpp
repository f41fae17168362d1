/*
 * Takes operations through their life in a monitor: registration, progress, commit, cancellation
 * and finish. After a change, a test commonly compares the snapshot in memory with the record read
 * back from disk, since the two are meant to agree unless a save fails. The monitor also acts as a
 * gate: a running operation blocks another in the same workspace and blocks an update, and a
 * reserved update blocks new operations. Errors are checked by code and full message.
 */
#include <gtest/gtest.h>

#include "dispatch/dispatch_commands.hpp"
#include "dispatch/operation_history.hpp"
#include "dispatch_support.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using namespace quenlow::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kBusy = "Another operation is using this workspace. Check Dispatch for progress.";
constexpr const char* kCommit = "This operation has reached its commit step and cannot be cancelled.";

// The folder is declared before the monitor because members are initialised in that order and the
// monitor needs its path. The monitor starts on an empty folder with no dispatch directory in it.
struct MonitorFixture : ::testing::Test {
  TempDir dir;
  std::shared_ptr<OperationMonitor> monitor = operation_monitor_new(dir.path());

  // Registers an operation that is expected to succeed. On failure it records a test failure and
  // returns null, so a caller that goes on to use the entry relies on success.
  OperationEntryRef start(std::optional<std::string> workspace, std::string_view kind = "copy") {
    auto entry = operation_start(*monitor, dir.path(), kind, std::move(workspace), "Copy a workspace");
    EXPECT_TRUE(entry.has_value()) << (entry ? "" : entry.error().message);
    return entry ? *entry : nullptr;
  }
  // Reads the saved file itself and not the monitor, so comparing it with a snapshot shows whether
  // a change was really written.
  Operation on_disk(const std::string& id) {
    auto record = operation_record_read(read_file(dir / "dispatch" / (id + ".json")));
    EXPECT_TRUE(record.has_value());
    return record ? *record : Operation{};
  }
};

}  // namespace

TEST_F(MonitorFixture, RegistrationWritesTheFreshRecord) {
  FixedClock clock;
  auto entry = start("ws");
  Operation op = snapshot_of(entry);
  EXPECT_TRUE(id_is_valid(op.id));
  EXPECT_EQ(op.status, "running");
  EXPECT_EQ(op.phase, "queued");
  EXPECT_EQ(op.message, "Waiting to begin");
  EXPECT_TRUE(op.cancellable);
  EXPECT_EQ(op.startedAt, "2027-01-15T08:00:00+00:00");
  // The record is on disk, in indented form, as soon as registration returns and before any work
  // has been done.
  EXPECT_EQ(read_file(dir / "dispatch" / (op.id + ".json")), operation_record_write_pretty(op));
}

TEST_F(MonitorFixture, OneRunningOperationPerWorkspace) {
  auto first = start("ws");
  // The kind differs from the first operation's, so it is the workspace alone that blocks.
  EXPECT_APP_ERROR(operation_start(*monitor, dir.path(), "checkpoint", "ws", "Save a workspace checkpoint"),
                   "workspace_busy", kBusy);
  // Other workspaces and operations without a workspace are never blocked.
  auto other = start("other");
  auto loose1 = start(std::nullopt, "create");
  auto loose2 = start(std::nullopt, "create");
  // Four entries: first, other, loose1 and loose2. The refused one was not added.
  EXPECT_EQ(operation_list(*monitor)->size(), 4u);
  EXPECT_TRUE(operation_running_for_workspace(*monitor, "ws").value());
  EXPECT_FALSE(operation_running_for_workspace(*monitor, "none").value());

  // A failed end frees the workspace just as a successful one does.
  operation_finish(*first, std::unexpected(error_new("workspace_changed", "Changed.")));
  auto second = start("ws");
  ASSERT_NE(second, nullptr);
  EXPECT_APP_ERROR(operation_start(*monitor, dir.path(), "copy", "ws", "Copy a workspace"), "workspace_busy", kBusy);
}

TEST_F(MonitorFixture, RegistrationForAnotherDataDirectoryIsRefused) {
  TempDir elsewhere;
  EXPECT_APP_ERROR(operation_start(*monitor, elsewhere.path(), "copy", "ws", "Copy a workspace"), "operation_root",
                   "The operation belongs to another data directory.");
  // Same folder written differently is the same data directory.
  EXPECT_TRUE(operation_start(*monitor, dir.path() / "." / "", "copy", "ws", "Copy a workspace").has_value());
}

TEST_F(MonitorFixture, FailedRegistrationSaveLeavesNoEntry) {
  // Listing first completes the restore while there is no dispatch folder. Otherwise the restore
  // would meet the plain file written next, and the list at the end would fail as well.
  ASSERT_TRUE(operation_list(*monitor).has_value());
  write_file(dir / "dispatch", "not a folder");
  EXPECT_APP_ERROR(operation_start(*monitor, dir.path(), "copy", "ws", "Copy a workspace"), "operation_history",
                   "Dispatch history must be an ordinary folder in Quenlow's data directory.");
  // The entry is gone from memory too, so an operation that never got its file cannot hold the
  // workspace.
  EXPECT_TRUE(operation_list(*monitor)->empty());
}

TEST_F(MonitorFixture, CancelBeforeCommitEndsCancelledWithThePhaseKept) {
  auto entry = start("ws");
  const std::string id = snapshot_of(entry).id;
  ASSERT_TRUE(operation_progress_set(*entry, "copying", 2, 10, 512, "Copying files").has_value());
  EXPECT_FALSE(operation_cancel_requested(*entry));
  // A cancel only raises a request. The operation stays in its phase until its own code notices
  // and finishes it.
  ASSERT_TRUE(dispatch_cancel(*monitor, id).has_value());
  ASSERT_TRUE(dispatch_cancel(*monitor, id).has_value());  // asking twice is fine
  EXPECT_TRUE(operation_cancel_requested(*entry));
  // Once a cancel is requested, neither the commit nor a preparing step can begin. Both refuse
  // before touching the record, so the phase stays "copying".
  EXPECT_APP_ERROR(operation_commit_begin(*entry), "cancelled", "The operation was cancelled.");
  EXPECT_APP_ERROR(operation_preparing_begin(*entry), "cancelled", "The operation was cancelled.");
  EXPECT_EQ(snapshot_of(entry).phase, "copying");
  // The error's code turns this finish into "cancelled" and not "failed".
  operation_finish(*entry, std::unexpected(error_cancelled()));
  Operation op = snapshot_of(entry);
  EXPECT_EQ(op.status, "cancelled");
  EXPECT_EQ(op.error, std::string("The operation was cancelled."));
  EXPECT_EQ(op.phase, "copying");
  EXPECT_FALSE(op.cancellable);
  EXPECT_TRUE(op.finishedAt.has_value());
  EXPECT_EQ(on_disk(id), op);
  // A finished operation gives the same answer as one that is committing, because both are simply
  // no longer cancellable.
  EXPECT_APP_ERROR(dispatch_cancel(*monitor, id), "operation_commit", kCommit);
}

TEST_F(MonitorFixture, CancelAfterCommitBeginIsRefusedAndTheOperationCompletes) {
  auto entry = start("ws");
  const std::string id = snapshot_of(entry).id;
  // Set before the commit so that the test can see a successful finish clear it again.
  ASSERT_TRUE(operation_recovery_path_set(*entry, "/ws/.quenlow/transactions/t1").has_value());
  ASSERT_TRUE(operation_commit_begin(*entry).has_value());
  EXPECT_EQ(snapshot_of(entry).phase, "committing");
  EXPECT_FALSE(snapshot_of(entry).cancellable);
  EXPECT_APP_ERROR(dispatch_cancel(*monitor, id), "operation_commit", kCommit);
  // The refused cancel leaves no request behind, so the committing code is not told to stop
  // halfway.
  EXPECT_FALSE(operation_cancel_requested(*entry));
  // Success moves the phase to "done" and stores the given path as the result. A failed or
  // cancelled end keeps the phase it had reached.
  operation_finish(*entry, OperationOutcome(std::string("/out/ws")));
  Operation op = snapshot_of(entry);
  EXPECT_EQ(op.status, "completed");
  EXPECT_EQ(op.phase, "done");
  EXPECT_EQ(op.resultPath, std::string("/out/ws"));
  EXPECT_FALSE(op.recoveryPath.has_value());
  EXPECT_FALSE(op.error.has_value());
  EXPECT_EQ(on_disk(id), op);
  // A later preparing step makes it cancellable again (migration in place).
  auto other = start("w2");
  ASSERT_TRUE(operation_commit_begin(*other).has_value());
  ASSERT_TRUE(operation_preparing_begin(*other).has_value());
  EXPECT_TRUE(dispatch_cancel(*monitor, snapshot_of(other).id).has_value());
}

TEST_F(MonitorFixture, CancelUnknownIdAndFailureOutcomes) {
  EXPECT_APP_ERROR(dispatch_cancel(*monitor, "nope"), "operation_missing", "That operation is no longer available.");
  // The status follows from the error's code and not from its message: the first case has its own
  // wording and still ends as cancelled, while the other codes end as failed.
  struct Case {
    AppError error;
    std::string status;
  } cases[] = {
      {error_new("cancelled", "Stopped by the user."), "cancelled"},
      {error_new("operation_panic", "Boom."), "failed"},
      {error_new("workspace_changed", "The workspace changed while it was being copied. Retry after saving your work."),
       "failed"},
  };
  for (const Case& c : cases) {
    auto entry = start(std::nullopt);
    operation_finish(*entry, std::unexpected(c.error));
    Operation op = snapshot_of(entry);
    EXPECT_EQ(op.status, c.status);
    EXPECT_EQ(op.error, c.error.message);
    EXPECT_EQ(op.phase, "queued");
    EXPECT_EQ(on_disk(op.id), op);
  }
}

TEST_F(MonitorFixture, FinishWhoseSaveFailsKeepsTheStatusAndExplainsInMemory) {
  auto entry = start("ws");
  // Registration has already created the folder, so it must go before a plain file can take its
  // name. Every later save then fails.
  fs::remove_all(dir / "dispatch");
  write_file(dir / "dispatch", "blocked");
  operation_finish(*entry, OperationOutcome(std::nullopt));
  Operation op = snapshot_of(entry);
  // The work itself succeeded, so the status stays "completed". The failed save is told only in
  // the error text, which the unwritable history file cannot hold.
  EXPECT_EQ(op.status, "completed");
  EXPECT_EQ(op.error, std::string("The operation finished. Operation history could not be saved: Dispatch history must "
                                  "be an ordinary folder in Quenlow's data directory."));
  // Other changes report the failed save, and their in-memory change stays.
  EXPECT_FALSE(operation_progress_set(*entry, "x", 1, 1, 1, "m").has_value());
  EXPECT_EQ(snapshot_of(entry).phase, "x");
}

TEST_F(MonitorFixture, ProgressAndPathSettersAreSaved) {
  auto entry = start("ws");
  // Both counters are above 4,294,967,295, so they would be cut short if any step held them in 32
  // bits.
  ASSERT_TRUE(operation_progress_set(*entry, "downloading", 5'000'000'000ULL, 6'000'000'000ULL, 7, "Fetching").has_value());
  ASSERT_TRUE(operation_log_path_set(*entry, "/logs/unity.log").has_value());
  // The byte 0xFF cannot occur in UTF-8, which JSON text needs. It is replaced by U+FFFD, whose
  // UTF-8 bytes are EF BF BD, in memory as well as on disk, so the two still compare equal.
  ASSERT_TRUE(operation_recovery_path_set(*entry, std::string("/ws/bad\xff")).has_value());
  Operation op = snapshot_of(entry);
  EXPECT_EQ(op.completed, 5'000'000'000ULL);
  EXPECT_EQ(op.logPath, std::string("/logs/unity.log"));
  EXPECT_EQ(op.recoveryPath, std::string("/ws/bad\xEF\xBF\xBD"));
  EXPECT_EQ(on_disk(op.id), op);
  ASSERT_TRUE(operation_recovery_path_clear(*entry).has_value());
  EXPECT_FALSE(on_disk(op.id).recoveryPath.has_value());
}

TEST_F(MonitorFixture, ListIsNewestFirstWithIdOrderForEqualStamps) {
  FixedClock clock;
  std::vector<std::string> same_second;
  // The entry returned by start is dropped at once, yet the operations are listed later, because
  // the monitor keeps its own hold on them.
  for (int i = 0; i < 3; ++i) same_second.push_back(snapshot_of(start(std::nullopt)).id);  // whole second
  clock.set(std::chrono::milliseconds(120));  // same second, with a fraction: newer
  std::string fraction = snapshot_of(start(std::nullopt)).id;
  // One second before the base, so 07:59:59. It is registered last but must be listed last as
  // well, which shows that the stamp decides and not the order of registration.
  clock.set(std::chrono::milliseconds(-1000));
  std::string oldest = snapshot_of(start(std::nullopt)).id;
  // Equal stamps are listed by ascending id, so the expected order is found by sorting.
  std::sort(same_second.begin(), same_second.end());

  auto list = operation_list(*monitor);
  ASSERT_TRUE(list.has_value());
  std::vector<std::string> ids;
  for (const Operation& op : *list) ids.push_back(op.id);
  std::vector<std::string> want{fraction, same_second[0], same_second[1], same_second[2], oldest};
  EXPECT_EQ(ids, want);

  auto text = dispatch_list(*monitor);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->substr(0, 8), "[{\"id\":\"");
  // Milliseconds are written only when there are some: the stamps on the whole second have no
  // fraction.
  EXPECT_NE(text->find("\"startedAt\":\"2027-01-15T08:00:00.120+00:00\""), std::string::npos);
}

TEST_F(MonitorFixture, EmptyMonitorListsNothing) {
  auto text = dispatch_list(*monitor);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "[]");
  // Listing alone does not create the folder; the first saved record does.
  EXPECT_FALSE(fs::exists(dir / "dispatch"));
}

TEST_F(MonitorFixture, UpdateReservation) {
  {
    // While held, the reservation refuses a second reservation and new operations. The two queries
    // below return an error too, not a plain "not busy", so callers must handle that case.
    auto reservation = update_install_reserve(*monitor);
    ASSERT_TRUE(reservation.has_value());
    EXPECT_APP_ERROR(update_install_reserve(*monitor), "update_busy",
                     "Wait for operations in Dispatch to finish before installing a Quenlow update.");
    EXPECT_APP_ERROR(operation_start(*monitor, dir.path(), "copy", "ws", "Copy a workspace"), "update_installing",
                     "Quenlow is opening its update installer. New operations cannot start.");
    EXPECT_APP_ERROR(operation_busy_check(*monitor), "update_installing", "Quenlow is opening its update installer.");
    EXPECT_APP_ERROR(operation_running_for_workspace(*monitor, "ws"), "update_installing",
                     "Quenlow is opening its update installer.");
    reservation->release();
  }
  // Starting works again after release(), and now the running operation blocks the reservation in
  // turn.
  auto entry = start("ws");
  EXPECT_APP_ERROR(update_install_reserve(*monitor), "update_busy",
                   "Wait for operations in Dispatch to finish before installing a Quenlow update.");
  EXPECT_APP_ERROR(operation_busy_check(*monitor), "operation_busy",
                   "Wait for operations in Dispatch to finish before changing library storage.");
  operation_finish(*entry, OperationOutcome(std::nullopt));
  EXPECT_TRUE(operation_busy_check(*monitor).has_value());
  {
    auto kept = update_install_reserve(*monitor);
    ASSERT_TRUE(kept.has_value());
    // After keep() the flag outlives the reservation's scope, so the monitor goes on refusing once
    // the block has ended.
    kept->keep();
  }
  EXPECT_TRUE(monitor->update_installing.load());
  EXPECT_APP_ERROR(update_install_reserve(*monitor), "update_busy",
                   "Wait for operations in Dispatch to finish before installing a Quenlow update.");
}

TEST_F(MonitorFixture, RecoveryResolveRepointsOtherOperations) {
  auto failed = start("ws", "packages");
  const fs::path transaction = "/ws/.quenlow/transactions/j1";
  ASSERT_TRUE(operation_recovery_path_set(*failed, transaction).has_value());
  // Unlike success, a failed finish keeps the recovery path, which is what the resolve step below
  // looks for.
  operation_finish(*failed, std::unexpected(error_new("review_stale", "Stale.")));
  auto unrelated = start("w2", "packages");
  // Ends in the same transactions/j1 but lies in another workspace, so a match on the last part of
  // the path would wrongly change it.
  ASSERT_TRUE(operation_recovery_path_set(*unrelated, "/w2/.quenlow/transactions/j1").has_value());
  auto self = start("ws3", "recovery");
  // Has exactly the path being resolved, yet must stay as it is because its id is passed as the
  // one to leave out.
  ASSERT_TRUE(operation_recovery_path_set(*self, transaction).has_value());

  // The path is given with a trailing slash while the stored one has none; they still match.
  // Finished operations are searched too, as the failed one shows.
  ASSERT_TRUE(operation_recovery_resolve(*monitor, "/ws/.quenlow/transactions/j1/", "/ws/.quenlow/recoveries/j1",
                                         snapshot_of(self).id)
                  .has_value());
  Operation op = snapshot_of(failed);
  EXPECT_EQ(op.recoveryPath, std::string("/ws/.quenlow/recoveries/j1"));
  EXPECT_TRUE(op.recoveryResolved);
  // The new path and the resolved mark are saved to the record's file, even though that operation
  // had already ended.
  EXPECT_EQ(on_disk(op.id), op);
  EXPECT_FALSE(snapshot_of(unrelated).recoveryResolved);
  EXPECT_FALSE(snapshot_of(self).recoveryResolved);
  EXPECT_EQ(snapshot_of(self).recoveryPath, std::string(transaction));
}

TEST(OperationMonitorTest, WithoutDataDirectoryRegistersAnywhereAbsolute) {
  TempDir dir;
  // With no data directory of its own, the monitor has nothing to compare the given folder with,
  // so the operation_root refusal does not apply and the record goes into the folder passed at the
  // start.
  auto monitor = operation_monitor_new(std::nullopt);
  auto entry = operation_start(*monitor, dir.path(), "create", std::nullopt, "Create a workspace from a recipe");
  ASSERT_TRUE(entry.has_value());
  EXPECT_TRUE(fs::exists(dir / "dispatch" / (snapshot_of(*entry).id + ".json")));
}
