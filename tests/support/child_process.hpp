// Starts a helper program with its standard output on a pipe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/wait.hpp"

namespace quenlow::test {

class ChildProcess {
 public:
  // Throws when the program cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();  // kills and reaps a child that is still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // One line of standard output without its line break ("" at the end).
  // Fails the test when none has come within kWaitBound (support/wait.hpp).
  std::string read_line();
  void kill();
  // Waits for the exit; the exit code, or -signal when a signal ended it.
  // Fails the test when the child still runs after `bound`.
  int wait(std::chrono::milliseconds bound = kWaitBound);

 private:
  int reap(int options);
  pid_t pid_ = -1;
  int out_ = -1;
  std::string program_;
};

}  // namespace quenlow::test
