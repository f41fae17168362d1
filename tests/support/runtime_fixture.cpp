/*
 * Runs a second runtime in a forked child. The child takes the lease, runs the setup and sends its
 * id as one line through a pipe, and the constructor blocks until that line is there.
 */
#include "support/runtime_fixture.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/runtime_lease.hpp"

namespace quenlow::test {

OtherRuntime::OtherRuntime(const std::filesystem::path& data_dir, const std::function<void()>& setup) {
  int report[2];
  if (::pipe(report) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(report[0]);
    // _exit skips the exit handlers and stream buffers inherited from the test process.
    if (!runtime_lease_take(data_dir)) ::_exit(3);
    if (setup) setup();
    std::string line = runtime_id() + "\n";
    if (::write(report[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(4);
    for (;;) ::pause();
  }
  ::close(report[1]);
  char buffer[64];
  std::string text;
  ssize_t n;
  while (text.find('\n') == std::string::npos && (n = ::read(report[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  ::close(report[0]);
  // The pipe closed before a full line, so the child ended early. The destructor does not run when
  // the constructor throws, hence the explicit kill.
  if (text.find('\n') == std::string::npos) {
    kill();
    throw std::runtime_error("the other runtime did not report its id");
  }
  id_ = text.substr(0, text.find('\n'));
}

OtherRuntime::~OtherRuntime() { kill(); }

void OtherRuntime::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Makes a second call, such as the destructor's, do nothing; the reaped pid may already belong
  // to another process.
  pid_ = -1;
}

std::string gone_runtime(const std::filesystem::path& data_dir, const std::function<void()>& setup) {
  OtherRuntime runtime(data_dir, setup);
  runtime.kill();
  return runtime.id();
}

}  // namespace quenlow::test
