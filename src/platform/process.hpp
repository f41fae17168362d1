// Child processes started from an argument array (never through a shell),
// watched through a pidfd so an exit is seen without signals or a thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/fs.hpp"

namespace quenlow {

struct ProcessSpec {
  std::string program;                 // executed directly: no PATH search, no shell
  std::vector<std::string> arguments;  // after argv[0], which is `program`
  std::optional<std::string> working_dir;
  // Descriptors that become 0, 1 and 2 in the child; -1 gives /dev/null.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // session: a new session, so the child outlives us and our terminal.
  // group: a new process group whose id is the child's pid, so the child and
  // everything it starts can be ended together.
  // guarded: a new process group led by a small guardian process forked from
  // us, which ends the whole group as soon as this process ends, however it
  // ends (even by SIGKILL), or when the Process is dropped.
  enum class Detach { session, group, guarded } detach = Detach::session;
};

// The guardian of a guarded group: it holds the read end of a pipe whose only
// write end is ours, and ends its group when that pipe closes. Dropping this
// closes the pipe and reaps the guardian (its group is gone by then).
class ProcessGuardian {
 public:
  ProcessGuardian() = default;
  ProcessGuardian(ProcessGuardian&& other) noexcept;
  ProcessGuardian& operator=(ProcessGuardian&& other) noexcept;
  ProcessGuardian(const ProcessGuardian&) = delete;
  ProcessGuardian& operator=(const ProcessGuardian&) = delete;
  ~ProcessGuardian() { end(); }

  // Its pid, which is also the id of the group it guards; -1 without one.
  pid_t pid() const { return pid_; }
  // Ends the group and reaps the guardian.
  void end();

 private:
  friend std::expected<ProcessGuardian, std::error_code> process_guardian_start();
  pid_t pid_ = -1;
  UniqueFd pipe_;
};

// Forks a guardian in a new process group of its own.
std::expected<ProcessGuardian, std::error_code> process_guardian_start();

// A started child. Every descriptor but 0-2 is closed in it, so it inherits
// none of our lock files. The exit, once seen, is cached; a signal exit
// reads as 128 + the signal number.
class Process {
 public:
  Process() = default;
  Process(Process&&) noexcept = default;
  Process& operator=(Process&&) noexcept = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // A child still running is left running (and unreaped), except that a
  // guarded one is ended with its whole group and reaped.
  ~Process();

  pid_t pid() const { return pid_; }
  // The process group the child is in (Detach::group and guarded), else -1.
  pid_t group() const { return guardian_.pid() >= 0 ? guardian_.pid() : group_; }
  // The guardian's pid for Detach::guarded, else -1.
  pid_t guardian() const { return guardian_.pid(); }

  // The exit code when the child has exited (it is then reaped), nothing
  // while it runs. Never blocks.
  std::expected<std::optional<int>, std::error_code> try_wait();
  // Same, but leaves an exited child unreaped, so its pid (and the process
  // group named after it) cannot be taken by another process yet.
  std::expected<std::optional<int>, std::error_code> peek();
  // Waits at most `timeout` for the child to exit (without reaping it);
  // true once it has.
  bool exit_wait(std::chrono::milliseconds timeout);
  // Blocks until the child exits; reaps it.
  std::expected<int, std::error_code> wait();
  // Sends a signal to the child's process group while its leader (the child,
  // or the guardian) is not yet reaped; never to a group whose leader was
  // reaped, whose id may by then name someone else's group.
  std::error_code group_kill(int signal);
  bool reaped() const { return reaped_; }

 private:
  friend std::expected<Process, std::error_code> process_spawn(const ProcessSpec& spec);
  std::expected<std::optional<int>, std::error_code> poll(int flags);

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  std::optional<int> exit_code_;
  bool reaped_ = false;
  pid_t group_ = -1;
  // Declared last: dropped first, so the group ends before the child's pid
  // may be released.
  ProcessGuardian guardian_;
};

// Starts the program. A program that cannot be executed (missing, not
// executable) fails here with the system's error.
std::expected<Process, std::error_code> process_spawn(const ProcessSpec& spec);

// Reaps the child on a thread of its own once it exits, for programs handed
// work we do not wait for (a file manager, a settings page).
void process_reap_later(Process process);

// The first executable file named `name` in the folders of $PATH, for a
// ProcessSpec (which never searches); nothing when there is none.
std::optional<std::filesystem::path> program_find(std::string_view name);

// What tells one process from a later one given the same pid: the boot's id
// and the process's start time. Nothing when no such process runs.
std::optional<std::string> process_start_stamp(pid_t pid);
// The process group of a running process; nothing when none runs.
std::optional<pid_t> process_group_of(pid_t pid);

// The code a waitid report (si_code, si_status) gives: the exit status, or 128 + n for signal n.
int process_exit_code(int how, int status);

}  // namespace quenlow
