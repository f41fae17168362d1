#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "editors/unity_batch.hpp"
#include "support/app_error.hpp"
#include "support/paths.hpp"
#include "support/unity_standin.hpp"

namespace quenlow::test {
namespace {

using namespace std::chrono_literals;

class UnityBatchTest : public ::testing::Test {
 protected:
  TempDir dir;
  Store store{dir / "data"};
  std::filesystem::path unity = unity_standin_install(dir / "editor");
  std::filesystem::path project = dir / "Project";
  std::shared_ptr<OperationMonitor> monitor = operation_monitor_new(dir / "data");
  OperationEntryRef operation;

  void SetUp() override {
    std::filesystem::create_directories(project);
    operation = operation_start(*monitor, dir / "data", "create", std::nullopt, "Create a workspace").value();
  }

  Result<std::filesystem::path> run(std::vector<std::string> arguments, UnityBatchLimits limits = {}) {
    arguments.insert(arguments.begin(), {"-projectPath", project.native()});
    return unity_batch_run(store, unity, arguments, *operation, "Opening The New Workspace", limits);
  }
  // Waits for the stand-in's record of its run (it has started its grandchild by then).
  nlohmann::json started_run() {
    for (;;) {
      auto runs = unity_standin_runs(unity);
      if (!runs.empty()) return runs.back();
      std::this_thread::sleep_for(5ms);
    }
  }
  Operation snapshot() { return operation_snapshot(*operation).value(); }
};

TEST_F(UnityBatchTest, ACancelRequestedBeforeTheRunStartsNothing) {
  ASSERT_TRUE(operation_cancel(*monitor, operation->record.id).has_value());
  EXPECT_APP_ERROR(run({}), "cancelled", "The operation was cancelled.");
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "editor-logs"));
  EXPECT_TRUE(unity_standin_runs(unity).empty());
}

TEST_F(UnityBatchTest, SuccessReturnsTheBatchLogAndEndsWhatUnityLeftRunning) {
  std::filesystem::path go = dir / "go";
  auto done = std::async(std::launch::async, [&] {
    return run({"-standin-write", "5000", "-standin-child", "-standin-until", go.native()});
  });
  nlohmann::json started = started_run();
  // Progress follows the log: wait for a report of the whole log (its first
  // line and the 5000 bytes written after it).
  std::filesystem::path batch_log = snapshot().logPath.value();
  while (snapshot().bytes <= 5000u || snapshot().bytes != std::filesystem::file_size(batch_log))
    std::this_thread::sleep_for(5ms);
  Operation progress = snapshot();
  EXPECT_EQ(progress.phase, "unity");
  EXPECT_EQ(progress.message, "Opening The New Workspace");
  write_file(go, "");

  Result<std::filesystem::path> log = done.get();
  ASSERT_TRUE(log.has_value()) << log.error().message;
  EXPECT_TRUE(std::regex_match(log->filename().native(), std::regex("batch-[0-9a-f-]{36}\\.log")));
  EXPECT_EQ(log->parent_path(), dir / "data" / "editor-logs");
  EXPECT_EQ(snapshot().logPath, log->native());
  EXPECT_EQ(started["argv"], nlohmann::json({"-batchmode", "-quit", "-nographics", "-logFile", log->native(),
                                            "-projectPath", project.native(), "-standin-write", "5000",
                                            "-standin-child", "-standin-until", go.native()}));
  EXPECT_NE(started["pgid"], ::getpgrp());  // its own process group
  EXPECT_TRUE(process_gone(started["grandchild"].get<int>()));
  EXPECT_TRUE(process_gone(started["pid"].get<int>()));
}

TEST_F(UnityBatchTest, ANonZeroExitNamesBothLogsAndTheConsoleHoldsUnitysOutput) {
  auto log = run({"-standin-exit", "1", "-standin-stdout", "to standard output", "-standin-stderr", "to standard error"});
  ASSERT_FALSE(log.has_value());
  std::string batch = snapshot().logPath.value();
  std::string console = batch.substr(0, batch.size() - 4) + ".console.log";
  EXPECT_EQ(log.error().code, "unity_exit");
  EXPECT_EQ(log.error().message, "Unity stopped with exit code 1 while opening the new workspace. Review " + batch +
                                     " and " + console + ".");
  EXPECT_EQ(read_file(console), "to standard output\nto standard error\n");
  EXPECT_NE(read_file(batch).find("Exiting with code 1"), std::string::npos);
}

TEST_F(UnityBatchTest, ACancelWhileUnityRunsEndsItAndItsChildrenPromptly) {
  auto done = std::async(std::launch::async, [&] { return run({"-standin-child", "-standin-sleep-ms", "600000"}); });
  nlohmann::json started = started_run();
  auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(operation_cancel(*monitor, operation->record.id).has_value());
  Result<std::filesystem::path> log = done.get();
  auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_APP_ERROR(log, "cancelled", "The operation was cancelled.");
  // One 200 ms poll and the kill; the bound is loose for a busy machine.
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(process_gone(started["pid"].get<int>()));
  EXPECT_TRUE(process_gone(started["grandchild"].get<int>()));
}

TEST_F(UnityBatchTest, TheTimeLimitEndsTheRun) {
  UnityBatchLimits limits;
  limits.limit = 300ms;
  limits.poll = 50ms;
  auto log = run({"-standin-sleep-ms", "600000"}, limits);
  ASSERT_FALSE(log.has_value());
  EXPECT_EQ(log.error().code, "unity_timeout");
  EXPECT_EQ(log.error().message,
            "Unity exceeded the two-hour operation limit. Its log is at " + snapshot().logPath.value() + ".");
  // On a busy machine the limit may end Unity before it recorded its run.
  for (const nlohmann::json& run : unity_standin_runs(unity)) EXPECT_TRUE(process_gone(run["pid"].get<int>()));
}

TEST_F(UnityBatchTest, AnEditorThatCannotStart) {
  std::filesystem::remove(unity);
  auto log = run({});
  ASSERT_FALSE(log.has_value());
  EXPECT_EQ(log.error().code, "unity_start");
  EXPECT_EQ(log.error().message, "Unity could not start: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quenlow::test
