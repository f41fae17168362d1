// Whoever sees an operation finished finds the same end in its history file:
// the final record is saved before it shows (a list, a waiter, quenlow-invoke
// printing it and exiting at once).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "dispatch/operation_history.hpp"
#include "dispatch/operation_monitor.hpp"
#include "support/paths.hpp"
#include "support/wait.hpp"

namespace quenlow {
namespace {

using test::TempDir;

// The final save is held open (a slow disk) until someone has looked at the
// record, or a short while has passed: a look that returns before the save
// ended sees the end in memory while the file still says "running".
TEST(OperationFinish, TheFinalRecordIsInItsFileBeforeAnyoneSeesIt) {
  TempDir temp;
  auto monitor = operation_monitor_new(temp.path());
  for (bool success : {true, false}) {
    SCOPED_TRACE(success ? "completed" : "failed");
    OperationEntryRef entry = operation_start(*monitor, temp.path(), "checkpoint", std::nullopt, "Save").value();
    const std::string id = operation_snapshot(*entry).value().id;

    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> saving{false};
    bool looked = false;
    operation_history_save_for_tests = [&](const Operation& copy) {
      if (copy.status == operation_status::running) return;
      saving.store(true);
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return looked; });
    };
    std::thread finisher([&] {
      if (success)
        operation_finish(*entry, std::optional<std::string>("/vault/a.zip"));
      else
        operation_finish(*entry, std::unexpected(error_new("vault_io", "The disk is full.")));
    });
    test::wait_until([&] { return saving.load(); }, test::kWaitBound, "the final save to begin");

    Result<Operation> seen = operation_snapshot(*entry);
    std::optional<Operation> saved = operation_history_load(temp.path(), id);
    {
      std::lock_guard lock(mutex);
      looked = true;
    }
    changed.notify_all();
    finisher.join();
    operation_history_save_for_tests = nullptr;

    ASSERT_TRUE(seen && saved);
    EXPECT_EQ(seen->status, success ? operation_status::completed : operation_status::failed);
    EXPECT_EQ(saved->status, seen->status) << "shown finished while its file said otherwise";
    EXPECT_EQ(saved->resultPath, seen->resultPath);
    EXPECT_EQ(saved->error, seen->error);
  }
}

}  // namespace
}  // namespace quenlow
