#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "dispatch/operation_history.hpp"
#include "dispatch/operation_monitor.hpp"
#include "dispatch_support.hpp"
#include "files/file_helpers.hpp"
#include "vault/workspace_copy.hpp"
#include "platform/runtime_lease.hpp"
#include "support/paths.hpp"
#include "support/runtime_fixture.hpp"

using namespace quenlow;
using namespace quenlow::test;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// At most one save per interval of the run, one per phase, and the finish.
std::uint64_t save_bound(Clock::duration elapsed, std::uint64_t phases) {
  return static_cast<std::uint64_t>(elapsed / kProgressSaveInterval) + 1 + phases + 1;
}

std::optional<Operation> saved(const fs::path& data, const std::string& id) { return operation_history_load(data, id); }

}  // namespace

// Progress lives in memory between saves; a change of phase is saved at once,
// and the finish saves the last figures whatever was saved before.
TEST(ProgressSave, FiguresAreSavedByPhaseAndIntervalAndAlwaysAtTheEnd) {
  MemoryDir data;
  auto monitor = operation_monitor_new(data.path());
  auto entry = *operation_start(*monitor, data.path(), "copy", "ws", "Copy a workspace");
  const auto before = operation_history_writes();
  const auto began = Clock::now();
  for (std::uint64_t i = 1; i <= 20000; ++i) ASSERT_TRUE(operation_progress_set(*entry, "copying", i, 20000, i, "Copying"));
  const auto elapsed = Clock::now() - began;
  EXPECT_LE(operation_history_writes() - before, save_bound(elapsed, 1));
  EXPECT_EQ(saved(data.path(), entry->record.id)->phase, "copying");

  ASSERT_TRUE(operation_progress_set(*entry, "verifying", 0, 5, 0, "Verifying"));
  EXPECT_EQ(saved(data.path(), entry->record.id)->phase, "verifying");
  ASSERT_TRUE(operation_progress_set(*entry, "verifying", 5, 5, 0, "Verified"));
  operation_finish(*entry, std::nullopt);
  auto last = saved(data.path(), entry->record.id);
  EXPECT_EQ(last->status, "completed");
  EXPECT_EQ(last->completed, 5u);
  EXPECT_EQ(last->message, "Verified");
}

// A workspace copy reports every file; the history file is written a few
// times a second at most while the list answers from memory.
TEST(ProgressSave, WorkspaceCopyFlushesHistoryAFewTimesASecond) {
  MemoryDir data;
  TempDir source;
  TempDir target;
  // QUENLOW_COPY_FILES sets a larger copy for a figure (50,000 for the record).
  const int kFiles = std::getenv("QUENLOW_COPY_FILES") ? std::atoi(std::getenv("QUENLOW_COPY_FILES")) : 1000;
  for (int i = 0; i < kFiles; ++i) write_file(source / ("Assets/f" + std::to_string(i / 100) + "/" + std::to_string(i)), "x");
  write_file(source / "ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  auto monitor = operation_monitor_new(data.path());
  auto entry = *operation_start(*monitor, data.path(), "copy", "ws", "Copy a workspace");

  std::atomic<bool> done{false};
  std::vector<Clock::duration> answers;
  std::thread lister([&] {
    while (!done) {
      auto asked = Clock::now();
      ASSERT_TRUE(operation_list(*monitor));
      answers.push_back(Clock::now() - asked);
    }
  });
  const auto before = operation_history_writes();
  const auto began = Clock::now();
  auto copied = workspace_files_copy(source.path(), target / "copy", BackupSwitches{false, false, true}, *entry,
                                     {"workspace_changed", "changed"});
  const auto elapsed = Clock::now() - began;
  done = true;
  lister.join();
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_LE(operation_history_writes() - before, save_bound(elapsed, 1));
  const auto writes = operation_history_writes() - before;
  std::sort(answers.begin(), answers.end());
  auto us = [](Clock::duration d) { return static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()); };
  if (!answers.empty())
    std::printf("%d files in %lld ms: %llu history writes; %zu lists, median %lld us, 99th %lld us, slowest %lld us\n",
                kFiles, static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()),
                static_cast<unsigned long long>(writes), answers.size(), us(answers[answers.size() / 2]),
                us(answers[answers.size() * 99 / 100]), us(answers.back()));
}

// Two runtimes on one data directory: one runs operations back to back while
// the other, started afresh each time as a command-line call would be, lists
// them. No running record is ever shown "interrupted", no temporary file of
// the writer is swept away under it, and every operation completes.
TEST(TwoRuntimes, ListingNeverInterruptsTheOtherRuntimesOperations) {
  MemoryDir data;
  ASSERT_TRUE(runtime_lease_take(data.path()));
  constexpr int kOperations = 40;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(report[0]);
    auto monitor = operation_monitor_new(data.path());
    int failures = 0;
    for (int op = 0; op < kOperations; ++op) {
      auto entry = operation_start(*monitor, data.path(), "packages", "ws", "Apply package basket");
      if (!entry) {
        ++failures;
        continue;
      }
      for (int step = 0; step < 50; ++step) {
        if (!operation_progress_set(**entry, step < 25 ? "downloading" : "staging", step, 50, 0, "Working")) ++failures;
        if (step % 10 == 0 && !operation_preparing_begin(**entry)) ++failures;
      }
      operation_finish(**entry, std::nullopt);
      auto record = operation_snapshot(**entry);
      if (!record || record->status != "completed" || record->error) ++failures;
    }
    char verdict = failures == 0 ? 'y' : 'n';
    (void)!::write(report[1], &verdict, 1);
    ::_exit(0);
  }
  ::close(report[1]);

  int lists = 0;
  bool writer_done = false;
  char verdict = 0;
  while (!writer_done) {
    auto monitor = operation_monitor_new(data.path());
    auto records = operation_list(*monitor);
    ASSERT_TRUE(records) << records.error().message;
    for (const Operation& record : *records) ASSERT_NE(record.status, "interrupted") << record.id;
    ++lists;
    pollfd ready{report[0], POLLIN, 0};
    if (::poll(&ready, 1, 0) > 0) writer_done = ::read(report[0], &verdict, 1) >= 0;
  }
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  EXPECT_EQ(verdict, 'y') << "an operation of the writer failed or did not complete";
  auto final_list = operation_list(*operation_monitor_new(data.path()));
  ASSERT_TRUE(final_list);
  ASSERT_EQ(final_list->size(), static_cast<std::size_t>(kOperations));
  for (const Operation& record : *final_list) EXPECT_EQ(record.status, "completed");
  RecordProperty("lists", lists);
}

// Once the runtime that ran an operation is gone, a listing process marks it
// interrupted, even one that first saw it running.
TEST(TwoRuntimes, AnOperationBecomesInterruptedOnlyWhenItsRuntimeIsGone) {
  MemoryDir data;
  ASSERT_TRUE(runtime_lease_take(data.path()));
  std::string id;
  int ids[2];
  ASSERT_EQ(::pipe(ids), 0);
  OtherRuntime other(data.path(), [&] {
    auto monitor = operation_monitor_new(data.path());
    auto entry = operation_start(*monitor, data.path(), "copy", "ws", "Copy a workspace");
    std::string text = entry ? (*entry)->record.id : "";
    (void)!::write(ids[1], text.data(), text.size());
    if (entry) new OperationEntryRef(*entry);  // still running when the process is killed
  });
  char buffer[64];
  ssize_t n = ::read(ids[0], buffer, sizeof buffer);
  ::close(ids[0]);
  ::close(ids[1]);
  ASSERT_GT(n, 0);
  id.assign(buffer, static_cast<std::size_t>(n));

  auto monitor = operation_monitor_new(data.path());
  auto list = operation_list(*monitor);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().status, "running");
  EXPECT_APP_ERROR(operation_start(*monitor, data.path(), "copy", "ws", "Copy a workspace"), "workspace_busy",
                   "Another operation is using this workspace. Check Dispatch for progress.");
  EXPECT_EQ(operation_cancel(*monitor, id).error().code, "operation_elsewhere");
  other.kill();
  list = operation_list(*monitor);
  EXPECT_EQ(list->front().status, "interrupted");
  EXPECT_EQ(saved(data.path(), id)->status, "interrupted");
  EXPECT_TRUE(operation_start(*monitor, data.path(), "copy", "ws", "Copy a workspace"));
}
