// What others see of an operation while one of its saves is under way: a
// record whose first save has not succeeded exists for no one but the
// refusals of other starts, and a final save held up by the disk holds up no
// list, start or busy check.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "dispatch/dispatch_commands.hpp"
#include "dispatch/operation_history.hpp"
#include "dispatch_support.hpp"
#include "support/paths.hpp"
#include "support/wait.hpp"

using namespace quenlow;
using namespace quenlow::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSameWorkspaceBusy = "Another operation is using this workspace. Check Dispatch for progress.";
constexpr const char* kUnknownOperation = "That operation is no longer available.";
constexpr const char* kDispatchNotAFolder = "Dispatch history must be an ordinary folder in Quenlow's data directory.";

// Holds the history saves that `pick` selects, as a stalled disk would, until
// released. Declared before the threads it holds, so it outlives them.
class SaveGate {
 public:
  explicit SaveGate(std::function<bool(const Operation&)> pick) : pick_(std::move(pick)) {
    operation_history_save_for_tests = [this](const Operation& copy) {
      if (!pick_(copy)) return;
      std::unique_lock lock(mutex_);
      held_ = copy;
      changed_.notify_all();
      // Bounded: a test that fails before releasing must not hang its savers.
      changed_.wait_for(lock, kWaitBound, [&] { return released_; });
    };
  }
  ~SaveGate() {
    release();
    operation_history_save_for_tests = nullptr;
  }
  SaveGate(const SaveGate&) = delete;
  SaveGate& operator=(const SaveGate&) = delete;

  // The record whose save is being held.
  Operation wait_held() {
    wait_until(
        [&] {
          std::lock_guard lock(mutex_);
          return held_.has_value();
        },
        kWaitBound, "a history save to be held");
    std::lock_guard lock(mutex_);
    return *held_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Releases when the test leaves, early on a failed assertion too, before
  // the threads declared ahead of it are waited for.
  auto release_on_exit() {
    auto done = [](SaveGate* gate) { gate->release(); };
    return std::unique_ptr<SaveGate, decltype(done)>(this, done);
  }

 private:
  std::function<bool(const Operation&)> pick_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Operation> held_;
  bool released_ = false;
};

// Runs `call` on another thread and answers its result, failing (rather than
// hanging) when it waits on the held save.
template <class Call>
auto without_waiting(Call call, const std::string& what) {
  auto future = std::async(std::launch::async, std::move(call));
  return future_get(future, kWaitBound, what);
}

std::vector<std::string> listed_ids(OperationMonitor& monitor) {
  std::vector<std::string> ids;
  const std::vector<Operation> records = operation_list(monitor).value();
  for (const Operation& record : records) ids.push_back(record.id);
  return ids;
}

}  // namespace

// The dispatch folder turns unwritable between the start's checks and its
// first save: the start fails with the save's error, and during the save no
// list shows the operation, its cancel answers as for an unknown id and the
// busy checks pass, while a second start on its workspace is still refused.
TEST(SaveWindow, AnOperationWhoseFirstSaveFailsIsNeverSeen) {
  TempDir dir;
  auto monitor = operation_monitor_new(dir.path());
  auto loose = operation_start(*monitor, dir.path(), "create", std::nullopt, "Create a workspace").value();
  operation_finish(*loose, OperationOutcome(std::nullopt));
  const std::vector<std::string> before = listed_ids(*monitor);

  SaveGate gate([](const Operation& copy) { return copy.projectId == "ws"; });
  auto starting = std::async(std::launch::async, [&] {
    return operation_start(*monitor, dir.path(), "copy", std::string("ws"), "Copy a workspace");
  });
  auto releasing = gate.release_on_exit();
  const Operation held = gate.wait_held();
  EXPECT_EQ(held.status, operation_status::running);

  EXPECT_EQ(listed_ids(*monitor), before);
  EXPECT_EQ(dispatch_list(*monitor).value().find(held.id), std::string::npos);
  EXPECT_APP_ERROR(dispatch_cancel(*monitor, held.id), "operation_missing", kUnknownOperation);
  EXPECT_TRUE(operation_busy_check(*monitor).has_value());
  EXPECT_FALSE(operation_running_for_workspace(*monitor, "ws").value());
  // Counted where two operations could otherwise both go ahead.
  EXPECT_APP_ERROR(operation_start(*monitor, dir.path(), "checkpoint", std::string("ws"), "Save"), "workspace_busy",
                   kSameWorkspaceBusy);
  EXPECT_APP_ERROR_CODE(update_install_reserve(*monitor), "update_busy");

  fs::remove_all(dir / "dispatch");
  write_file(dir / "dispatch", "not a folder");
  gate.release();
  EXPECT_APP_ERROR(future_get(starting, kWaitBound, "the start whose save fails"), "operation_history", kDispatchNotAFolder);

  EXPECT_EQ(listed_ids(*monitor), before);
  EXPECT_APP_ERROR(dispatch_cancel(*monitor, held.id), "operation_missing", kUnknownOperation);
  EXPECT_TRUE(operation_busy_check(*monitor).has_value());
  // Once the folder is sound again, its workspace is free.
  fs::remove(dir / "dispatch");
  auto again = operation_start(*monitor, dir.path(), "copy", std::string("ws"), "Copy a workspace");
  ASSERT_TRUE(again.has_value()) << again.error().message;
  const std::string id = snapshot_of(*again).id;
  EXPECT_EQ(listed_ids(*monitor).front(), id);
  EXPECT_TRUE(dispatch_cancel(*monitor, id).has_value());
  EXPECT_APP_ERROR(operation_busy_check(*monitor), "operation_busy",
                   "Wait for operations in Dispatch to finish before changing library storage.");
}

// While the disk holds one operation's final record back, a list, a start
// and the busy checks answer at once, and show the operation as its file
// still has it: running. Once saved, the end shows.
TEST(SaveWindow, AHeldFinalSaveHoldsUpNoListOrStart) {
  TempDir dir;
  auto monitor = operation_monitor_new(dir.path());
  OperationEntryRef finishing = operation_start(*monitor, dir.path(), "checkpoint", std::string("a"), "Save").value();
  const std::string id = snapshot_of(finishing).id;
  ASSERT_TRUE(operation_progress_set(*finishing, "archiving", 3, 4, 300, "Saving Assets/a.cs").has_value());

  SaveGate gate([](const Operation& copy) { return copy.status != operation_status::running; });
  auto finisher = std::async(std::launch::async, [&] { operation_finish(*finishing, OperationOutcome(std::string("/v/a.zip"))); });
  auto releasing = gate.release_on_exit();
  EXPECT_EQ(gate.wait_held().status, operation_status::completed);

  auto seen = without_waiting([&] { return operation_list(*monitor); }, "a list during a held final save");
  ASSERT_TRUE(seen.has_value());
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ((*seen)[0].status, operation_status::running);
  EXPECT_EQ((*seen)[0].message, "Saving Assets/a.cs");
  EXPECT_EQ(operation_history_load(dir.path(), id)->status, operation_status::running);

  auto other = without_waiting([&] { return operation_start(*monitor, dir.path(), "copy", std::string("b"), "Copy"); },
                               "a start during a held final save");
  ASSERT_TRUE(other.has_value()) << other.error().message;
  auto same = without_waiting([&] { return operation_start(*monitor, dir.path(), "copy", std::string("a"), "Copy"); },
                              "a start on the finishing workspace");
  EXPECT_APP_ERROR(same, "workspace_busy", kSameWorkspaceBusy);
  EXPECT_EQ(without_waiting([&] { return operation_list(*monitor); }, "a list after the start")->size(), 2u);
  EXPECT_TRUE(without_waiting([&] { return operation_running_for_workspace(*monitor, "a"); }, "a busy check").value());
  EXPECT_APP_ERROR_CODE(without_waiting([&] { return update_install_reserve(*monitor); }, "an update reservation"),
                        "update_busy");

  gate.release();
  future_get(finisher, kWaitBound, "the final save");
  const Operation done = snapshot_of(finishing);
  EXPECT_EQ(done.status, operation_status::completed);
  EXPECT_EQ(operation_history_load(dir.path(), id), done);
  std::vector<Operation> after = operation_list(*monitor).value();
  ASSERT_EQ(after.size(), 2u);
  for (const Operation& record : after)
    if (record.id == id) EXPECT_EQ(record, done);
  EXPECT_FALSE(operation_running_for_workspace(*monitor, "a").value());
  operation_finish(**other, OperationOutcome(std::nullopt));
}
