// Starts a helper program with its standard output on a pipe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quenlow::test {

class ChildProcess {
 public:
  // Throws when the program cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();  // kills and reaps a child that is still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // One line of standard output without its line break ("" at the end).
  std::string read_line();
  void kill();
  // Waits for the exit; the exit code, or -signal when a signal ended it.
  int wait();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

}  // namespace quenlow::test
