/*
 * Drives operations through a worker and checks what the operation record and the event sink show
 * afterwards. The fixture supplies a monitor, a pool and an event log; a test starts an entry,
 * hands it with a run function to the worker, waits for the event if the run is on a pool thread,
 * then reads a snapshot. Gates fix the order between test and worker where a cancel must land
 * before or after the commit step. The plain pool tests cover growth, idle threads and process
 * exit without any operation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/blocking_pool.hpp"
#include "dispatch/dispatch_commands.hpp"
#include "dispatch/operation_worker.hpp"
#include "dispatch_support.hpp"
#include "support/child_process.hpp"
#include "support/paths.hpp"
#include "support/wait.hpp"

using namespace quenlow;
using namespace quenlow::test;
namespace fs = std::filesystem;

namespace {

// The fixed text a record gets when its run function throws. Comparing the whole string also shows
// that the exception's own message does not reach the record.
constexpr const char* kPanic = "This operation stopped unexpectedly. Its available recovery files have been kept.";

// Counts events and lets a test wait for them.
struct Events {
  // Guards `seen`, which pool threads append to through the sink while the test thread waits or
  // counts.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::string>> seen;

  EventSink sink() {
    // The views are copied into owned strings, so the log does not depend on the caller's buffers
    // after the call.
    return [this](std::string_view name, std::string_view payload) {
      std::lock_guard lock(mutex);
      seen.emplace_back(name, payload);
      changed.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    // Counts events since the fixture was made, not since this call, so an event that arrived
    // earlier still satisfies it. A timeout gives false instead of hanging the test.
    return changed.wait_for(lock, test::kWaitBound, [&] { return seen.size() >= count; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

// A one-shot signal between the test and a worker.
struct Gate {
  std::promise<void> promise;
  // Must follow `promise`, which its initializer reads. A shared future lets several threads wait
  // on one gate, as the six held jobs of the pool test do.
  std::shared_future<void> future = promise.get_future().share();
  // A second call would throw, since a promise takes one value. Opening before anyone waits loses
  // nothing: a later wait returns at once.
  void open() { promise.set_value(); }
  void wait() { future.wait(); }
};

struct WorkerFixture : ::testing::Test {
  TempDir dir;
  std::shared_ptr<OperationMonitor> monitor = operation_monitor_new(dir.path());
  BlockingPool pool;
  Events events;

  // A refused start records a test failure and gives a null entry, so a caller can tell it apart
  // without reading an error.
  OperationEntryRef start(std::string workspace, std::string_view kind = "copy") {
    auto entry = operation_start(*monitor, dir.path(), kind, std::move(workspace), "Copy a workspace");
    EXPECT_TRUE(entry.has_value());
    return entry ? *entry : nullptr;
  }
};

}  // namespace

TEST_F(WorkerFixture, PanicEndsFailedOnceAndFreesTheWorkspace) {
  auto entry = start("ws");
  auto id = operation_worker_start(pool, entry, [](OperationEntry& e) -> OperationOutcome {
    (void)operation_progress_set(e, "copying", 1, 2, 0, "Copying");
    // Thrown after progress was reported, so the record already has a phase to keep when the run
    // fails.
    throw std::runtime_error("secret internal detail");
  }, events.sink());
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(events.wait_for(1));
  Operation op = snapshot_of(entry);
  EXPECT_EQ(op.id, *id);
  EXPECT_EQ(op.status, "failed");
  EXPECT_EQ(op.error, std::string(kPanic));
  // A failure leaves the last reported phase in place; a completed run moves it to "done".
  EXPECT_EQ(op.phase, "copying");
  EXPECT_EQ(events.seen[0], (std::pair<std::string, std::string>{"quenlow:workspace-changed", "null"}));
  // A workspace with a running operation refuses another start, so success here shows the failed
  // one let go of it.
  EXPECT_TRUE(operation_start(*monitor, dir.path(), "copy", "ws", "Copy a workspace").has_value());
  // Leaves time for a wrongly repeated event to arrive; counting straight away could miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(events.count(), 1u);
}

TEST_F(WorkerFixture, ErrorsAndResultsReachTheRecord) {
  // One row for each form of outcome: an error, success without a path, and success with a path.
  struct Case {
    OperationOutcome outcome;
    std::string status;
    std::optional<std::string> error;
    std::optional<std::string> result;
  } cases[] = {
      {std::unexpected(error_new("workspace_changed", "The workspace changed.")), "failed", "The workspace changed.", {}},
      {OperationOutcome(std::nullopt), "completed", {}, {}},
      {OperationOutcome(std::string("/vault/a.zip")), "completed", {}, "/vault/a.zip"},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto entry = start("ws" + std::to_string(n++));
    // Runs on the calling thread, unlike `operation_worker_start`, so the snapshot below needs no
    // wait.
    operation_worker_run(entry, [&](OperationEntry&) { return c.outcome; }, events.sink());
    Operation op = snapshot_of(entry);
    EXPECT_EQ(op.status, c.status);
    EXPECT_EQ(op.error, c.error);
    EXPECT_EQ(op.resultPath, c.result);
  }
  // Three runs give three events: the failed run announces its end just as the two completed ones
  // do.
  EXPECT_EQ(events.count(), 3u);
}

TEST_F(WorkerFixture, CancelDuringRunEndsCancelled) {
  auto entry = start("ws");
  // The worker opens `reported` once its progress is set, and the test opens `cancelled` once the
  // cancel is accepted. The cancel therefore falls after the "copying" phase and before the commit
  // step.
  Gate reported, cancelled;
  auto id = operation_worker_start(pool, entry, [&](OperationEntry& e) -> OperationOutcome {
    TRYV(operation_preparing_begin(e));
    TRYV(operation_progress_set(e, "copying", 0, 3, 0, "Copying"));
    reported.open();
    cancelled.wait();
    EXPECT_TRUE(operation_cancel_requested(e));
    // The commit step refuses once a cancel is requested, and TRYV returns that error as the run's
    // outcome, which the record shows as "cancelled" instead of "failed".
    TRYV(operation_commit_begin(e));
    ADD_FAILURE() << "the commit step ran after a cancel";
    return std::string("/never");
  }, events.sink());
  ASSERT_TRUE(id.has_value());
  reported.wait();
  ASSERT_TRUE(dispatch_cancel(*monitor, *id).has_value());
  cancelled.open();
  ASSERT_TRUE(events.wait_for(1));
  Operation op = snapshot_of(entry);
  EXPECT_EQ(op.status, "cancelled");
  EXPECT_EQ(op.error, std::string("The operation was cancelled."));
  EXPECT_EQ(op.phase, "copying");
  EXPECT_FALSE(op.resultPath.has_value());
}

TEST_F(WorkerFixture, CancelAfterCommitIsRefusedAndTheRunCompletes) {
  auto entry = start("ws");
  Gate committed, tried;
  auto id = operation_worker_start(pool, entry, [&](OperationEntry& e) -> OperationOutcome {
    // Committing before `committed` opens means the cancel below arrives past the point of no
    // return, and its refusal must leave the run free to complete.
    TRYV(operation_commit_begin(e));
    committed.open();
    tried.wait();
    return std::string("/dest/ws");
  }, events.sink());
  ASSERT_TRUE(id.has_value());
  committed.wait();
  EXPECT_APP_ERROR(dispatch_cancel(*monitor, *id), "operation_commit",
                   "This operation has reached its commit step and cannot be cancelled.");
  tried.open();
  ASSERT_TRUE(events.wait_for(1));
  Operation op = snapshot_of(entry);
  EXPECT_EQ(op.status, "completed");
  EXPECT_EQ(op.phase, "done");
  EXPECT_EQ(op.resultPath, std::string("/dest/ws"));
}

TEST_F(WorkerFixture, RunCapturesAreReleasedBeforeFinishAndSinkFailuresIgnored) {
  auto entry = start("ws");
  auto token = std::make_shared<int>(1);
  // Watches the token without owning it. Once the token is moved into the run function, `watch`
  // expires only when that function's captures are destroyed.
  std::weak_ptr<int> watch = token;
  bool released_before_finish = false;
  EventSink sink = [&](std::string_view, std::string_view) {
    released_before_finish = watch.expired();
    // The run is on this thread, so an exception that escaped the worker would fail the test here.
    // The record must still end "completed".
    throw std::runtime_error("window gone");
  };
  operation_worker_run(entry, [token = std::move(token)](OperationEntry&) -> OperationOutcome { return std::nullopt; },
                       sink);
  EXPECT_TRUE(released_before_finish);
  EXPECT_EQ(snapshot_of(entry).status, "completed");
}

TEST_F(WorkerFixture, RecoveryOutcomeResolvesEarlierOperations) {
  auto earlier = start("ws", "packages");
  // The last part of this path, "j9", is the id the recovery below passes, which ties the two
  // operations together.
  ASSERT_TRUE(operation_recovery_path_set(*earlier, "/w/.quenlow/transactions/j9").has_value());
  operation_finish(*earlier, std::unexpected(error_new("x", "Failed.")));
  auto recovery = start("ws", "recovery");
  operation_worker_run(recovery, [&](OperationEntry& e) {
    return operation_recovery_outcome(*monitor, e, "j9", std::string("/w/.quenlow/recoveries/j9"));
  }, events.sink());
  Operation before = snapshot_of(earlier);
  // The earlier record now points at the retained copy instead of the transaction folder and
  // counts as resolved. The recovery itself gets the same path as its result but is not marked
  // resolved.
  EXPECT_EQ(before.recoveryPath, std::string("/w/.quenlow/recoveries/j9"));
  EXPECT_TRUE(before.recoveryResolved);
  Operation self = snapshot_of(recovery);
  EXPECT_EQ(self.status, "completed");
  EXPECT_EQ(self.resultPath, std::string("/w/.quenlow/recoveries/j9"));
  EXPECT_FALSE(self.recoveryResolved);

  auto shallow = start("w2", "recovery");
  operation_worker_run(shallow, [&](OperationEntry& e) {
    // In "/w/.quenlow/recoveries/j9" the metadata folder sits two levels above the last part.
    // "/j1" has nothing but the root above it, so the outcome is an error and the operation fails.
    return operation_recovery_outcome(*monitor, e, "j1", std::string("/j1"));
  }, events.sink());
  EXPECT_EQ(snapshot_of(shallow).status, "failed");
  EXPECT_EQ(snapshot_of(shallow).error, std::string("The retained history path has no workspace metadata folder."));
}

TEST(BlockingPoolTest, GrowsSoLongJobsNeverStarveShortOnes) {
  // A short keep-alive lets the test see the thread count fall to zero within its wait bound.
  BlockingPool pool(std::chrono::milliseconds(200));
  Gate release;
  std::atomic<int> running{0};
  for (int i = 0; i < 6; ++i)
    pool.spawn([&] {
      ++running;
      release.wait();
    });
  // All six hold their threads; a short job still runs at once.
  auto answer = pool.submit([] { return 42; });
  EXPECT_EQ(test::future_get(answer, test::kWaitBound, "a short job beside six held threads"), 42);
  // Six held threads plus the one that answered 42 make seven; that last one stays counted while
  // its keep-alive runs.
  EXPECT_GE(pool.thread_count(), 7u);
  auto thrown = pool.submit([]() -> int { throw std::runtime_error("x"); });
  // The job's exception travels through its future to whoever asks for the result.
  EXPECT_THROW(thrown.get(), std::runtime_error);
  release.open();
  // Idle threads end after their keep-alive.
  test::wait_until([&] { return pool.thread_count() == 0; }, test::kWaitBound, "the idle threads to end");
  EXPECT_EQ(running.load(), 6);
}

// The exit ends idle threads, and their libcrypto state with them, before
// libcrypto's own exit clean-up, after which a thread's state is lost.
TEST(BlockingPoolTest, ExitEndsIdleThreadsBeforeLibcryptoCleansUp) {
  // Needs a process of its own, because the order of exit clean-up shows only when a process
  // really exits.
  ChildProcess probe({test_tool("pool_exit_probe").string()});
  EXPECT_EQ(probe.read_line(), "ended");
  EXPECT_EQ(probe.wait(), 0);
}

// A worker whose thread cannot be started ends its operation "failed" at
// once, frees the workspace, and never runs later behind another job.
TEST_F(WorkerFixture, FailedSpawnEndsTheOperationAndDropsTheJob) {
  std::atomic<bool> refuse{true};
  BlockingPool failing(std::chrono::seconds(10), [&](std::function<void()> body) {
    // The same kind of error `std::thread` throws when the system has no thread to give.
    if (refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(std::move(body)).detach();
  });
  auto entry = start("ws");
  std::atomic<bool> ran{false};
  auto started = operation_worker_start(failing, entry, [&](OperationEntry&) -> OperationOutcome {
    ran = true;
    return std::nullopt;
  }, events.sink());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, "operation_spawn");
  auto record = operation_snapshot(*entry);
  EXPECT_EQ(record->status, "failed");
  EXPECT_EQ(record->error, started.error().message);
  // No wait is needed: the refused spawn ends the operation and sends its event before the call
  // returns.
  EXPECT_EQ(events.count(), 1u);
  EXPECT_FALSE(*operation_running_for_workspace(*monitor, "ws"));
  // The next operation of the workspace starts and runs; the dropped job does not.
  refuse = false;
  auto next = start("ws");
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(operation_worker_start(failing, next, [](OperationEntry&) -> OperationOutcome { return std::nullopt; },
                                     events.sink()));
  // The first event came from the refused start, so the second marks this run's end. Had the
  // dropped job stayed queued, the new thread could have picked it up and set `ran`.
  ASSERT_TRUE(events.wait_for(2)) << "the second operation's end";
  EXPECT_FALSE(ran.load());
}
