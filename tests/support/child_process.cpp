/*
 * Runs a program with posix_spawn and keeps the read end of a pipe that carries its standard
 * output. read_line drains that pipe, while wait and the destructor both collect the exit through
 * reap. A pid_ above zero means a child not yet collected, and the code that signals or waits
 * checks it first.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace quenlow::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child; the copy that dup2 puts on standard output
  // lacks the flag and survives the exec.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // args[0] is taken as a path, with no PATH search, and an error comes back as the return value.
  int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  out_ = pipe_fds[0];
  program_ = argv[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap(0);
  }
  if (out_ >= 0) ::close(out_);
}

std::string ChildProcess::read_line() {
  std::string line;
  bool ended = false;
  wait_until(
      [&] {
        struct pollfd watch {out_, POLLIN, 0};
        if (::poll(&watch, 1, 20) <= 0) return false;
        char c;
        // One byte at a time, so whatever follows the line break stays in the pipe for the next
        // call.
        ssize_t n = ::read(out_, &c, 1);
        if (n < 0 && errno == EINTR) return false;
        ended = n <= 0 || c == '\n';
        if (!ended) line += c;
        return ended;
      },
      kWaitBound, "a line of output from " + program_);
  return line;
}

void ChildProcess::kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

int ChildProcess::wait(std::chrono::milliseconds bound) {
  if (pid_ <= 0) return -1;
  int code = -1;
  wait_until(
      [&] {
        code = reap(WNOHANG);
        return pid_ <= 0;
      },
      bound, program_ + " to exit");
  return code;
}

// waitpid with `options`; once the child is reaped its code, the exit code
// or -signal (pid_ is then -1).
int ChildProcess::reap(int options) {
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid_, &status, options)) < 0 && errno == EINTR) {
  }
  if (got == 0) return -1;
  // Cleared even when waitpid fails, so that no later kill can hit a reused pid and the loop in
  // wait ends.
  pid_ = -1;
  if (got < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

}  // namespace quenlow::test
