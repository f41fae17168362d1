#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "editors/unity_batch.hpp"
#include "support/app_error.hpp"
#include "support/paths.hpp"
#include "support/unity_standin.hpp"
#include "support/wait.hpp"

namespace quenlow::test {
namespace {

using namespace std::chrono_literals;

// dir must stay the first member: the members below build their paths from it in declaration
// order, and it is destroyed after them.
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
    // value() throws when the start is refused, so a test fails here and does not go on with an
    // unset operation.
    operation = operation_start(*monitor, dir / "data", "create", std::nullopt, "Create a workspace").value();
  }

  Result<std::filesystem::path> run(std::vector<std::string> arguments, UnityBatchLimits limits = {}) {
    // The project goes in front, so whatever a test passes follows -projectPath in the list the
    // run receives.
    arguments.insert(arguments.begin(), {"-projectPath", project.native()});
    return unity_batch_run(store, unity, arguments, *operation, "Opening The New Workspace", limits);
  }
  // Waits for the stand-in's record of its run (it has started its grandchild by then).
  nlohmann::json started_run() {
    std::vector<nlohmann::json> runs;
    // The predicate stores each reading in runs, so back() below takes its entry from the same
    // reading that ended the wait.
    wait_until([&] { return !(runs = unity_standin_runs(unity)).empty(); }, kWaitBound, "the stand-in Unity to record its run");
    return runs.back();
  }
  Operation snapshot() { return operation_snapshot(*operation).value(); }
};

// The cancel comes first, so the run must notice it before it makes the log folder or starts a
// process; the two checks at the end cover both.
TEST_F(UnityBatchTest, ACancelRequestedBeforeTheRunStartsNothing) {
  ASSERT_TRUE(operation_cancel(*monitor, operation->record.id).has_value());
  EXPECT_APP_ERROR(run({}), "cancelled", "The operation was cancelled.");
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "editor-logs"));
  EXPECT_TRUE(unity_standin_runs(unity).empty());
}

TEST_F(UnityBatchTest, SuccessReturnsTheBatchLogAndEndsWhatUnityLeftRunning) {
  std::filesystem::path go = dir / "go";
  // The lambda uses go and the fixture by reference. That holds because a future from std::async
  // waits in its destructor until run has returned.
  auto done = std::async(std::launch::async, [&] {
    return run({"-standin-write", "5000", "-standin-child", "-standin-until", go.native()});
  });
  nlohmann::json started = started_run();
  // Progress follows the log: wait for a report of the whole log (its first
  // line and the 5000 bytes written after it).
  std::filesystem::path batch_log = snapshot().logPath.value();
  wait_until([&] { return snapshot().bytes > 5000u && snapshot().bytes == std::filesystem::file_size(batch_log); },
             kWaitBound, "the operation's progress to report the whole batch log");
  // Read before go is written, so phase and message are those of a run still in progress.
  Operation progress = snapshot();
  EXPECT_EQ(progress.phase, "unity");
  EXPECT_EQ(progress.message, "Opening The New Workspace");
  write_file(go, "");

  Result<std::filesystem::path> log = future_get(done, kWaitBound, "the batch run to end once the stand-in was told to");
  ASSERT_TRUE(log.has_value()) << log.error().message;
  EXPECT_TRUE(text_fits(log->filename().native(), "batch-" + std::string(kUuidShape) + ".log")) << log->native();
  EXPECT_EQ(log->parent_path(), dir / "data" / "editor-logs");
  EXPECT_EQ(snapshot().logPath, log->native());
  // The run puts its own batch flags and the log path first and keeps the caller's arguments
  // behind them in their order. The log path given to Unity must be the one returned.
  EXPECT_EQ(started["argv"], nlohmann::json({"-batchmode", "-quit", "-nographics", "-logFile", log->native(),
                                            "-projectPath", project.native(), "-standin-write", "5000",
                                            "-standin-child", "-standin-until", go.native()}));
  EXPECT_NE(started["pgid"], ::getpgrp());  // its own process group
  // Unity exits normally here, so its grandchild is gone only if the run also ends what remains
  // after a success.
  EXPECT_TRUE(process_gone(started["grandchild"].get<int>()));
  EXPECT_TRUE(process_gone(started["pid"].get<int>()));
}

TEST_F(UnityBatchTest, ANonZeroExitNamesBothLogsAndTheConsoleHoldsUnitysOutput) {
  auto log = run({"-standin-exit", "1", "-standin-stdout", "to standard output", "-standin-stderr", "to standard error"});
  ASSERT_FALSE(log.has_value());
  std::string batch = snapshot().logPath.value();
  // Cutting the four characters of .log turns batch-X.log into batch-X.console.log, the file
  // beside it.
  std::string console = batch.substr(0, batch.size() - 4) + ".console.log";
  EXPECT_EQ(log.error().code, "unity_exit");
  // The description passed to run appears in lower case inside the sentence: Opening The New
  // Workspace becomes opening the new workspace.
  EXPECT_EQ(log.error().message, "Unity stopped with exit code 1 while opening the new workspace. Review " + batch +
                                     " and " + console + ".");
  // Both output streams land in the one console file, while Unity's own log stays separate.
  EXPECT_EQ(read_file(console), "to standard output\nto standard error\n");
  EXPECT_NE(read_file(batch).find("Exiting with code 1"), std::string::npos);
}

TEST_F(UnityBatchTest, ACancelWhileUnityRunsEndsItAndItsChildrenPromptly) {
  auto done = std::async(std::launch::async, [&] { return run({"-standin-child", "-standin-sleep-ms", "600000"}); });
  nlohmann::json started = started_run();
  auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(operation_cancel(*monitor, operation->record.id).has_value());
  Result<std::filesystem::path> log = future_get(done, kWaitBound, "the cancelled batch run to end");
  auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_APP_ERROR(log, "cancelled", "The operation was cancelled.");
  // One 200 ms poll and the kill; the bound is loose for a busy machine.
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(process_gone(started["pid"].get<int>()));
  EXPECT_TRUE(process_gone(started["grandchild"].get<int>()));
}

TEST_F(UnityBatchTest, TheTimeLimitEndsTheRun) {
  UnityBatchLimits limits;
  // The run needs both values small: the limit to expire soon and the poll to notice it soon. The
  // message checked below still says two hours, since its text does not follow the limit.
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
  // With the executable gone the start itself fails, and the system's error 2 must reach the
  // caller in the message.
  std::filesystem::remove(unity);
  auto log = run({});
  ASSERT_FALSE(log.has_value());
  EXPECT_EQ(log.error().code, "unity_start");
  EXPECT_EQ(log.error().message, "Unity could not start: No such file or directory (os error 2)");
}

TEST_F(UnityBatchTest, TheRunIsNotedWhileItLastsAndItsGroupIsGuarded) {
  std::filesystem::path go = dir / "go";
  auto done = std::async(std::launch::async, [&] { return run({"-standin-until", go.native()}); });
  nlohmann::json started = started_run();
  // The note is written just after Unity starts, so it may come after the stand-in's record.
  std::vector<std::string> notes;
  wait_until([&] {
    notes = names_in(dir / "data" / "unity-runs");
    // A name starting with .tmp is a note still being staged. Only a finished .json name ends the
    // wait, so the parse below does not meet half a note.
    return notes.size() == 1 && notes[0].ends_with(".json") && !notes[0].starts_with(".tmp");
  }, 20s, "the run's note in unity-runs");
  auto note = nlohmann::json::parse(read_file(dir / "data" / "unity-runs" / notes[0]));
  // The note shares the log's stem: batch-X.log has the note batch-X.json.
  EXPECT_EQ(notes[0], std::filesystem::path(snapshot().logPath.value()).stem().native() + ".json");
  // The run was started on a thread of this process, so the owner is the test's own pid.
  EXPECT_EQ(note["owner"], ::getpid());
  EXPECT_EQ(note["unity"], started["pid"]);
  // The guardian leads the process group, so its pid equals the group id that Unity reports, while
  // Unity is a member with a pid of its own.
  EXPECT_EQ(note["guardian"], started["pgid"]);
  EXPECT_NE(note["guardian"], started["pid"]);
  // A start-up meanwhile leaves a live process's run alone.
  unity_batch_leftovers_end(dir / "data");
  EXPECT_TRUE(process_alive(started["pid"].get<int>()));
  write_file(go, "");
  ASSERT_TRUE(future_get(done, kWaitBound, "the batch run to end once the stand-in was told to").has_value());
  // A run that ends normally takes its note and its guardian with it, so a later start finds
  // nothing to clean up.
  EXPECT_TRUE(names_in(dir / "data" / "unity-runs").empty());
  EXPECT_TRUE(process_gone(note["guardian"].get<int>()));
}

// Runs whose starter and guardian were both killed: the next start ends
// them, but only where the noted processes are still the ones noted.
TEST_F(UnityBatchTest, TheNextStartEndsRunsLeftByAKilledProcess) {
  // The system can give a pid to a new process, so the notes pair each pid with a start stamp, and
  // both must match.
  auto stamp = [](pid_t pid) { return process_start_stamp(pid).value_or(""); };
  // A child that exits at once and is waited for leaves a pid with no process behind it, which
  // serves as the dead starter. Without the wait it would remain as a zombie.
  pid_t gone_owner = ::fork();
  if (gone_owner == 0) ::_exit(0);
  ::waitpid(gone_owner, nullptr, 0);
  auto note = [&](std::string name, pid_t owner, std::string owner_start, pid_t group, std::string group_start,
                  pid_t unity, std::string unity_start) {
    write_file(dir / "data" / "unity-runs" / (name + ".json"),
               nlohmann::json({{"owner", owner}, {"ownerStart", owner_start}, {"guardian", group},
                               {"guardianStart", group_start}, {"unity", unity}, {"unityStart", unity_start}})
                   .dump());
  };
  auto stand_in = [&] {
    ProcessSpec spec;
    spec.program = unity.native();
    spec.arguments = {"-standin-sleep-ms", "600000"};
    spec.detach = ProcessSpec::Detach::group;
    return process_spawn(spec).value();
  };
  // Its leader still the noted process: ended.
  Process led = stand_in();
  // No Unity process is noted here, so the leader's matching stamp alone must be enough to end the
  // group.
  note("led", gone_owner, "1:1", led.pid(), stamp(led.pid()), 0, "");
  // Leader gone, Unity still the noted process in the group: ended.
  Process member = stand_in();
  // The stamp 1:1 is a made-up value that fails for the leader, so the decision rests on Unity's
  // real stamp.
  note("member", gone_owner, "1:1", member.pid(), "1:1", member.pid(), stamp(member.pid()));
  // Stamps that do not match: another process has the pid now, left alone.
  Process other = stand_in();
  note("reused", gone_owner, "1:1", other.pid(), "1:1", other.pid(), "1:1");
  // A live starter's run: left alone, and so is its note.
  Process live = stand_in();
  note("live", ::getpid(), stamp(::getpid()), live.pid(), stamp(live.pid()), live.pid(), stamp(live.pid()));
  // Cut-off JSON must neither stop the other notes from being handled nor stay behind.
  write_file(dir / "data" / "unity-runs" / "damaged.json", "{\"owner\":");

  unity_batch_leftovers_end(dir / "data");
  // A process ended by a signal is reported as 128 plus its number, so SIGKILL gives 137.
  EXPECT_EQ(process_exit_wait(led, kWaitBound, "the noted leader's group to be ended"), 128 + SIGKILL);
  EXPECT_EQ(process_exit_wait(member, kWaitBound, "the noted Unity's group to be ended"), 128 + SIGKILL);
  // An empty result from try_wait means that the process is still running.
  EXPECT_EQ(other.try_wait().value(), std::nullopt);
  EXPECT_EQ(live.try_wait().value(), std::nullopt);
  // The note of the reused pid is removed although its process is spared; only a live starter
  // keeps its note.
  EXPECT_EQ(names_in(dir / "data" / "unity-runs"), std::vector<std::string>{"live.json"});
  for (Process* process : {&other, &live}) {
    process->group_kill(SIGKILL);
    (void)process_exit_wait(*process, kWaitBound, "a stand-in to end after its kill");
  }
}

}  // namespace
}  // namespace quenlow::test
