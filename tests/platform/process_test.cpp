#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/paths.hpp"
#include "support/unity_standin.hpp"
#include "support/wait.hpp"

namespace quenlow::test {
namespace {

using namespace std::chrono_literals;

class ProcessTest : public ::testing::Test {
 protected:
  // Must stay declared before unity: members are initialised in declaration order, and the
  // initialiser of unity installs into this folder.
  TempDir dir;
  std::filesystem::path unity = unity_standin_install(dir / "editor");

  Process start(std::vector<std::string> arguments, ProcessSpec::Detach detach = ProcessSpec::Detach::session) {
    ProcessSpec spec;
    spec.program = unity.native();
    spec.arguments = std::move(arguments);
    spec.detach = detach;
    auto process = process_spawn(spec);
    EXPECT_TRUE(process.has_value());
    return std::move(*process);
  }
};

TEST_F(ProcessTest, ArgumentsArriveVerbatimInANewSessionWithOnlyTheStandardDescriptors) {
  // A descriptor we leave inheritable (as a careless open would) must not reach the child.
  int leaked = ::open((dir / "workspace.lock").c_str(), O_RDWR | O_CREAT, 0600);
  // A number below 3 would be one of the standard streams, and the check for exactly 0, 1 and 2 in
  // the child could no longer reveal a leak.
  ASSERT_GE(leaked, 3);
  ProcessSpec spec;
  spec.program = unity.native();
  // Spaces, shell syntax and an empty argument would all change or vanish if a shell or a joined
  // command line stood in between; the recorded argv must match element by element.
  spec.arguments = {"-projectPath", "a b; rm -rf $HOME", "", "`x`"};
  std::filesystem::create_directories(dir / "work dir");
  spec.working_dir = (dir / "work dir").native();
  auto process = process_spawn(spec);
  ::close(leaked);
  ASSERT_TRUE(process.has_value());
  // The project path does not exist: the stand-in says so with exit code 3.
  EXPECT_EQ(process->wait(), 3);

  auto runs = unity_standin_runs(unity);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv"], nlohmann::json(spec.arguments));
  EXPECT_EQ(runs[0]["cwd"], (dir / "work dir").native());
  EXPECT_EQ(runs[0]["fds"], nlohmann::json({0, 1, 2}));
  // The default detach mode is session, so the child leads both a new session and a new group, and
  // both ids equal its pid.
  EXPECT_EQ(runs[0]["sid"], process->pid());
  EXPECT_EQ(runs[0]["pgid"], process->pid());
}

TEST_F(ProcessTest, ExitCodesAndSignalsAreCachedAfterTheExit) {
  struct Case {
    std::vector<std::string> arguments;
    int code;
  };
  // A death by signal is reported as 128 plus the signal number: 15 gives 143 and 6 gives 134.
  // Plain exit codes pass through unchanged, up to 255.
  for (const Case& c : {Case{{}, 0}, Case{{"-standin-exit", "1"}, 1}, Case{{"-standin-exit", "255"}, 255},
                        Case{{"-standin-signal", "15"}, 128 + 15}, Case{{"-standin-signal", "6"}, 128 + 6}}) {
    Process process = start(c.arguments);
    auto code = process.wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, c.code);
    // Reaped once: later looks answer the cached code.
    EXPECT_EQ(process.try_wait().value(), std::optional<int>(c.code));
    EXPECT_EQ(process.wait().value(), c.code);
  }
}

TEST_F(ProcessTest, TryWaitAndPeekNeverBlockAndPeekLeavesTheChildUnreaped) {
  std::filesystem::path go = dir / "go";
  Process process = start({"-standin-until", go.native()}, ProcessSpec::Detach::group);
  // The go file does not exist yet, so the child is still running and both calls must answer "no
  // code yet" at once.
  EXPECT_EQ(process.try_wait().value(), std::nullopt);
  EXPECT_EQ(process.peek().value(), std::nullopt);
  write_file(go, "");
  // Each round waits up to a second. The loop ends once the exit is seen, which must not reap the
  // child, as the checks on peek and reaped() then show.
  while (!process.exit_wait(std::chrono::milliseconds(1000))) {
  }
  EXPECT_EQ(process.peek().value(), std::optional<int>(0));
  EXPECT_FALSE(process.reaped());
  // Still a zombie: the pid (and the group) cannot be reused yet.
  EXPECT_EQ(::kill(process.pid(), 0), 0);
  EXPECT_EQ(process.try_wait().value(), std::optional<int>(0));
  EXPECT_TRUE(process.reaped());
  // After reaping, the system may give the number to another process, so group_kill must report
  // that the group is gone rather than succeed.
  EXPECT_TRUE(process.group_kill(SIGKILL) == std::errc::no_such_process);
}

TEST_F(ProcessTest, AProgramThatCannotRunFailsToStart) {
  ProcessSpec spec;
  spec.program = (dir / "missing").native();
  auto process = process_spawn(spec);
  ASSERT_FALSE(process.has_value());
  // The reason the program could not run arrives as the error of the spawn itself, not as an exit
  // code of a child.
  EXPECT_TRUE(process.error() == std::errc::no_such_file_or_directory);

  spec.program = unity.native();
  spec.working_dir = (dir / "no such folder").native();
  EXPECT_FALSE(process_spawn(spec).has_value());
}

TEST_F(ProcessTest, StandardStreamsGoWhereTheCallerSays) {
  std::filesystem::path out = dir / "out.txt";
  // Opened close-on-exec, so the child can write to this file only because the spawn hands it over
  // as standard output.
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ProcessSpec spec;
  spec.program = unity.native();
  spec.arguments = {"-standin-stdout", "to out", "-standin-stderr", "to err"};
  spec.stdout_fd = fd;  // standard error stays on /dev/null
  auto process = process_spawn(spec);
  ::close(fd);
  ASSERT_TRUE(process.has_value());
  // Waiting first makes sure the child has finished writing before the file is read.
  EXPECT_EQ(process->wait().value(), 0);
  EXPECT_EQ(read_file(out), "to out\n");
}

// The stand-in's record of its run once it has one (its grandchild runs by then).
nlohmann::json recorded_run(const std::filesystem::path& unity) {
  nlohmann::json run;
  wait_until([&] {
    auto runs = unity_standin_runs(unity);
    if (!runs.empty()) run = runs.back();
    return !runs.empty();
  }, 20s, "the stand-in to record its run");
  return run;
}

// Lists the open descriptors of a process from the entry names in /proc/<pid>/fd, which are the
// numbers themselves. They are sorted because directory order is unspecified.
std::vector<int> descriptors_of(int pid) {
  std::vector<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    fds.push_back(std::stoi(entry.path().filename().native()));
  std::sort(fds.begin(), fds.end());
  return fds;
}

TEST_F(ProcessTest, AGuardedGroupEndsWhenItsProcessIsDropped) {
  int leaked = ::open((dir / "workspace.lock").c_str(), O_RDWR | O_CREAT, 0600);
  nlohmann::json run;
  {
    // The sleep of 600000 ms is ten minutes, so a process found gone shortly afterwards was ended
    // and did not simply finish.
    Process process = start({"-standin-child", "-standin-sleep-ms", "600000"}, ProcessSpec::Detach::guarded);
    ::close(leaked);
    run = recorded_run(unity);
    ASSERT_GT(process.guardian(), 0);
    EXPECT_NE(process.guardian(), process.pid());
    // The guardian, not the program, leads the group, so the group id is the guardian's pid.
    EXPECT_EQ(process.group(), process.guardian());
    EXPECT_EQ(run["pgid"], process.guardian());
    EXPECT_EQ(process_group_of(process.guardian()), process.guardian());
    // The guardian holds its pipe and the null device, nothing of ours.
    EXPECT_EQ(descriptors_of(process.guardian()), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(process.try_wait().value(), std::nullopt);
  }
  // The Process went out of scope at the brace above; that alone must have ended the program and
  // its grandchild.
  EXPECT_TRUE(process_gone(run["pid"].get<int>()));
  EXPECT_TRUE(process_gone(run["grandchild"].get<int>()));
}

TEST_F(ProcessTest, AGuardedGroupEndsWhenItsCreatorIsKilled) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // The spawn happens in a forked process because its owner has to die by SIGKILL, which runs no
  // destructor. The group must therefore end without the cleanup that the test above relies on.
  pid_t creator = ::fork();
  ASSERT_GE(creator, 0);
  if (creator == 0) {
    ::close(report[0]);
    ProcessSpec spec;
    spec.program = unity.native();
    spec.arguments = {"-standin-child", "-standin-sleep-ms", "600000"};
    spec.detach = ProcessSpec::Detach::guarded;
    auto process = process_spawn(spec);
    // A failed spawn is sent as -1, which the parent catches with its check for a positive pid.
    pid_t guardian = process ? process->guardian() : -1;
    if (::write(report[1], &guardian, sizeof guardian) != sizeof guardian) ::_exit(2);
    // Keeps the Process object alive until the kill; leaving the scope would end the group in the
    // ordinary way.
    for (;;) ::pause();
  }
  ::close(report[1]);
  pid_t guardian = -1;
  // The parent has closed its own write end, so if the creator exits without writing, this read
  // returns 0 instead of blocking.
  ASSERT_EQ(::read(report[0], &guardian, sizeof guardian), static_cast<ssize_t>(sizeof guardian));
  ::close(report[0]);
  ASSERT_GT(guardian, 0);
  nlohmann::json run = recorded_run(unity);
  ::kill(creator, SIGKILL);
  ::waitpid(creator, nullptr, 0);
  wait_until([&] { return unity_standin_processes(unity).empty(); }, kWaitBound, "the stand-in and its grandchild to end after their creator was killed");
  // Killed with its group, the grandchild may take a moment longer to go.
  EXPECT_TRUE(process_gone(run["grandchild"].get<int>()));
  EXPECT_TRUE(process_gone(guardian));
}

TEST_F(ProcessTest, StartStampsTellProcessesApart) {
  auto own = process_start_stamp(::getpid());
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(process_start_stamp(::getpid()), own);
  EXPECT_EQ(process_group_of(::getpid()), ::getpgrp());
  Process process = start({});
  // Taken before wait(), because once the child is reaped its pid has no stamp, as the check after
  // the wait expects.
  auto child = process_start_stamp(process.pid());
  ASSERT_TRUE(process.wait().has_value());
  EXPECT_EQ(process_start_stamp(process.pid()), std::nullopt);
  EXPECT_EQ(process_start_stamp(-1), std::nullopt);
  // To getpgid, 0 means the calling process; here it must count as no process instead of answering
  // our own group.
  EXPECT_EQ(process_group_of(0), std::nullopt);
  if (child) {
    EXPECT_NE(child, own);
  }
}

}  // namespace
}  // namespace quenlow::test
