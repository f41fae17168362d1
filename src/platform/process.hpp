// Child processes started from an argument array (never through a shell),
// watched through a pidfd so an exit is seen without signals or a thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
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
  enum class Detach { session, group } detach = Detach::session;
};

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
  // A child still running is left running (and unreaped).
  ~Process() = default;

  pid_t pid() const { return pid_; }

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
  // Sends a signal to the child's process group (Detach::group) while the
  // leader is not yet reaped; never to a group whose leader was reaped.
  std::error_code group_kill(int signal);
  bool reaped() const { return reaped_; }

 private:
  friend std::expected<Process, std::error_code> process_spawn(const ProcessSpec& spec);
  std::expected<std::optional<int>, std::error_code> poll(int flags);

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  std::optional<int> exit_code_;
  bool reaped_ = false;
};

// Starts the program. A program that cannot be executed (missing, not
// executable) fails here with the system's error.
std::expected<Process, std::error_code> process_spawn(const ProcessSpec& spec);

// The code a waitid report (si_code, si_status) gives: the exit status, or 128 + n for signal n.
int process_exit_code(int how, int status);

}  // namespace quenlow
