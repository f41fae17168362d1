/*
 * Runs the dispatcher's start, progress, cancel and list calls against each other, then checks
 * that the totals agree. Each thread draws random actions; a successful start passes its entry to
 * the worker pool with a body that counts itself in and out of its workspace, and publishes the id
 * in a list shared with the cancelling threads. Workers report through a sink that counts events.
 * Once the threads are joined, that count is compared with the number of ids, and the listed
 * operations with their records on disk and with a fresh monitor.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "core/blocking_pool.hpp"
#include "dispatch/dispatch_commands.hpp"
#include "dispatch/operation_history.hpp"
#include "dispatch/operation_worker.hpp"
#include "dispatch_support.hpp"
#include "support/paths.hpp"
#include "support/wait.hpp"

using namespace quenlow;
using namespace quenlow::test;

// 16 threads start operations on 4 workspaces, report progress, cancel each
// other's operations and list them, for two seconds and at least 60 started
// operations, however busy the machine is. Each operation's run
// marks its workspace while it runs: two at once on one workspace is a fault.
TEST(DispatchStressTest, OneOperationPerWorkspaceAndEachFinishedOnce) {
  MemoryDir dir;
  auto monitor = operation_monitor_new(dir.path());
  BlockingPool pool;
  constexpr int kThreads = 16;
  constexpr int kWorkspaces = 4;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
  constexpr std::size_t kStartedAtLeast = 60;
  std::atomic<std::size_t> started{0};

  std::array<std::atomic<int>, kWorkspaces> in_use{};
  std::atomic<int> overlaps{0};
  std::atomic<int> list_violations{0};
  std::mutex ids_mutex;
  std::vector<std::string> started_ids;
  std::atomic<int> events{0};

  // Workspace and seed are captured by value because the returned function outlives this call. The
  // counters are captured by reference, so the test must wait for the workers before its locals go
  // away.
  auto run_for = [&](int workspace, unsigned seed) {
    return [&, workspace, seed](OperationEntry& entry) -> OperationOutcome {
      // fetch_add returns the earlier count, so anything but zero means that another run is
      // already inside this workspace.
      if (in_use[workspace].fetch_add(1) != 0) ++overlaps;
      std::mt19937 rng(seed);
      OperationOutcome outcome = std::nullopt;
      // A separate function, so that an early return for an error or a cancel ends only the body
      // and still reaches the decrement below.
      auto body = [&]() -> OperationOutcome {
        TRYV(operation_preparing_begin(entry));
        for (int step = 0; step < 3; ++step) {
          TRYV(operation_progress_set(entry, "copying", step, 3, step * 100, "Copying"));
          if (operation_cancel_requested(entry)) return std::unexpected(error_cancelled());
          std::this_thread::yield();
        }
        // About one in seven of the runs that get this far throws, to cover workers whose body
        // ends in an exception.
        if (rng() % 7 == 0) throw std::runtime_error("unexpected");
        TRYV(operation_commit_begin(entry));
        return std::string("/out");
      };
      try {
        outcome = body();
      } catch (...) {
        // Must come before the exception leaves: once the worker sees it, the operation can end
        // and a new one may start here, which would be counted as a false overlap.
        in_use[workspace].fetch_sub(1);
        throw;
      }
      in_use[workspace].fetch_sub(1);
      return outcome;
    };
  };

  EventSink sink = [&](std::string_view, std::string_view) { ++events; };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(1234 + t);
      // Both conditions must be met to stop: a slow machine runs past the deadline until 60
      // operations have started.
      while (std::chrono::steady_clock::now() < deadline || started.load() < kStartedAtLeast) {
        int workspace = static_cast<int>(rng() % kWorkspaces);
        switch (rng() % 4) {
          case 0:
          case 1: {
            auto entry = operation_start(*monitor, dir.path(), "copy", "ws" + std::to_string(workspace), "Copy a workspace");
            if (!entry) {
              // Another operation on the same workspace is the only accepted reason for a refused
              // start.
              EXPECT_EQ(entry.error().code, "workspace_busy");
              break;
            }
            auto id = operation_worker_start(pool, *entry, run_for(workspace, rng()), sink);
            ASSERT_TRUE(id.has_value());
            // The worker is already running, so an id may belong to a finished operation by the
            // time another thread picks it to cancel.
            std::lock_guard lock(ids_mutex);
            started_ids.push_back(*id);
            ++started;
            break;
          }
          case 2: {
            std::string id;
            {
              // The id is copied under the mutex and the cancel runs after its release, so cancels
              // can overlap with starts and with each other.
              std::lock_guard lock(ids_mutex);
              if (started_ids.empty()) break;
              id = started_ids[rng() % started_ids.size()];
            }
            auto cancelled = dispatch_cancel(*monitor, id);
            if (!cancelled) {
              // A cancel may be refused only because the operation has begun its commit;
              // cancelling a finished one must succeed.
              EXPECT_EQ(cancelled.error().code, "operation_commit");
            }
            break;
          }
          default: {
            auto list = operation_list(*monitor);
            ASSERT_TRUE(list.has_value());
            // Counts running operations per workspace within one listing, so a second one on the
            // same workspace is a violation even if their bodies did not overlap.
            std::map<std::string, int> running;
            for (const Operation& op : *list)
              if (op.status == "running" && ++running[*op.projectId] > 1) ++list_violations;
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // Wait for the workers still running.
  const std::size_t total = started_ids.size();
  // With the starting threads joined, the total is fixed and the id list can be read without its
  // mutex; only pool workers may still be busy.
  wait_until([&] { return static_cast<std::size_t>(events.load()) >= total; }, kWaitBound,
             "an event from every started operation");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a second event would show here

  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(list_violations.load(), 0);
  EXPECT_EQ(static_cast<std::size_t>(events.load()), total);

  auto list = operation_list(*monitor);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), total);
  std::map<std::string, int> statuses;
  for (const Operation& op : *list) {
    ++statuses[op.status];
    EXPECT_NE(op.status, "running");
    EXPECT_TRUE(op.finishedAt.has_value());
    EXPECT_FALSE(op.cancellable);
    // The stored record must match the listed one in full, so the final state has to be on disk by
    // now and not just in memory.
    auto on_disk = operation_record_read(read_file(dir / "dispatch" / (op.id + ".json")));
    ASSERT_TRUE(on_disk.has_value());
    EXPECT_EQ(*on_disk, op);
  }
  EXPECT_GT(statuses["completed"], 0);
  EXPECT_GT(statuses["failed"], 0);
  // A fresh monitor reads the same history back, nothing interrupted.
  auto again = operation_monitor_new(dir.path());
  auto restored = operation_list(*again);
  ASSERT_TRUE(restored.has_value());
  // The reloaded history is capped, so a run that started more operations than the limit gets only
  // that many back.
  EXPECT_EQ(restored->size(), std::min<std::size_t>(total, kHistoryEntryLimit));
  for (const Operation& op : *restored) EXPECT_NE(op.status, "interrupted");
}
