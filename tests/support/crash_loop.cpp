#include "support/crash_loop.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

// From the sanitizer runtime when there is one: hands the allocator's
// quarantine back to the system, so a fork copies less.
extern "C" void __sanitizer_purge_allocator() __attribute__((weak));

namespace quenlow::test {

namespace {

// Set only in a forked child; the parent's calls pass straight through.
struct ChildState {
  bool active = false;
  std::size_t calls = 0;
  std::size_t kill_before = 0;  // 0: no named point
  int trace_fd = -1;            // when tracing, one line per durable call
};
ChildState g_child;

void durable_call(const char* name) {
  if (!g_child.active) return;
  ++g_child.calls;
  if (g_child.trace_fd >= 0) {
    std::string line = std::string("C") + name + "\n";
    (void)!::write(g_child.trace_fd, line.data(), line.size());
  }
  if (g_child.kill_before == g_child.calls) ::kill(::getpid(), SIGKILL);
}

template <class F>
F next_symbol(F, const char* name) {
  void* symbol = ::dlsym(RTLD_NEXT, name);
  if (!symbol) std::abort();
  return reinterpret_cast<F>(symbol);
}

void write_byte(int fd, char c) {
  while (::write(fd, &c, 1) < 0 && errno == EINTR) {
  }
}

// A random run's kill from a timer of the child's own: SIGKILL at the drawn
// moment even when a busy machine gives the parent no processor then.
void arm_kill_timer(std::int64_t delay_us) {
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGKILL;
  timer_t timer{};
  if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return;
  const std::int64_t ns = std::max<std::int64_t>(delay_us * 1000, 1);  // zero would disarm it
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  ::timer_settime(timer, 0, &when, nullptr);
}

}  // namespace

std::filesystem::path crash_loop_folder() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

CrashLoop::CrashLoop() {
  if (const char* fixed = std::getenv("QUENLOW_CRASH_SEED"))
    seed_ = std::strtoull(fixed, nullptr, 10);
  else
    seed_ = std::random_device{}() * 0x100000000ull + std::random_device{}();
  random_.seed(seed_);
}

CrashLoop::CrashLoop(std::uint64_t seed) : seed_(seed), random_(seed) {}

// Child protocol on the pipe: 'B' when the child is ready, "C<call>\n" per
// durable call when tracing, "F<text>" when it throws, then 'D' when it
// succeeded or 'X' when it failed. The writer begins only when the parent
// answers 'B' on the second pipe, so the kill's delay counts from the same
// moment on both sides.
CrashEnd CrashLoop::child_run(const std::function<bool()>& writer, std::int64_t delay_us, std::size_t kill_before,
                              std::vector<std::string>* trace, std::chrono::microseconds* took, const Phase* phase) {
  int fds[2];
  int go[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(go, O_CLOEXEC) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::runtime_error("pipe failed");
  }
  std::fflush(nullptr);
  if (__sanitizer_purge_allocator) __sanitizer_purge_allocator();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  if (pid == 0) {
    ::close(fds[0]);
    ::close(go[1]);
    g_child.active = true;
    g_child.kill_before = kill_before;
    g_child.trace_fd = trace ? fds[1] : -1;
    int code = 1;
    write_byte(fds[1], 'B');
    char start = 0;
    while (::read(go[0], &start, 1) < 0 && errno == EINTR) {
    }
    ::close(go[0]);
    if (delay_us >= 0 && !phase) arm_kill_timer(delay_us);
    try {
      code = writer() ? 0 : 1;
    } catch (const std::exception& e) {
      std::string text = std::string("F") + e.what();
      (void)!::write(fds[1], text.data(), text.size());
      code = 2;
    }
    // A point after the last durable call: the writer is done but has not
    // yet told anyone.
    if (code == 0 && kill_before == SIZE_MAX) ::kill(::getpid(), SIGKILL);
    write_byte(fds[1], code == 0 ? 'D' : 'X');
    ::_exit(code);
  }
  ::close(fds[1]);
  ++runs_;

  std::string received;
  char buffer[512];
  auto read_some = [&]() -> bool {
    for (;;) {
      ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      received.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
  };
  while (received.empty() && read_some()) {
  }
  // Our own read end stays open until then: a child gone early costs no SIGPIPE.
  write_byte(go[1], 'B');
  ::close(go[1]);
  ::close(go[0]);
  // Aimed at a phase: the delay counts from the moment the phase has begun.
  std::string missed;
  if (phase && !received.empty()) {
    const auto until = std::chrono::steady_clock::now() + phase->bound;
    bool open = true;
    while (!phase->reached()) {
      const char last = received.back();
      if (!open || last == 'D' || last == 'X') {
        missed = "the writer ended before " + phase->name;
        if (auto f = received.find('F'); f != std::string::npos && last == 'X')
          missed += "; it threw: " + received.substr(f + 1, received.size() - f - 2);
        else if (last == 'X')
          missed += "; it answered failure";
        break;
      }
      if (std::chrono::steady_clock::now() >= until) {
        missed = phase->name + " had not begun after " + std::to_string(phase->bound.count()) + " ms";
        break;
      }
      struct pollfd watch {fds[0], POLLIN, 0};
      if (::poll(&watch, 1, 2) > 0) open = read_some();
    }
  }
  auto began = std::chrono::steady_clock::now();
  if (!missed.empty()) {
    ::kill(pid, SIGKILL);
    while (read_some()) {
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    last_failure_ = missed;
    return CrashEnd::failed;
  }
  if (delay_us >= 0 && !received.empty()) {
    if (delay_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(pid, SIGKILL);
  }
  // The writer's own time ends at 'D', before the child's exit.
  auto ended = began;
  bool ended_seen = false;
  while (read_some()) {
    if (!ended_seen && (received.back() == 'D' || received.back() == 'X')) {
      ended = std::chrono::steady_clock::now();
      ended_seen = true;
    }
  }
  if (!ended_seen) ended = std::chrono::steady_clock::now();
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (took) *took = std::chrono::duration_cast<std::chrono::microseconds>(ended - began);

  if (trace) {
    std::size_t at = 0;
    while ((at = received.find('C', at)) != std::string::npos) {
      std::size_t end = received.find('\n', at);
      if (end == std::string::npos) break;
      trace->push_back(received.substr(at + 1, end - at - 1));
      at = end + 1;
    }
  }
  const char last = received.empty() ? '\0' : received.back();
  const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (killed && last != 'D' && last != 'X') {
    ++kills_;
    return CrashEnd::killed;
  }
  // A kill that lands after the writer reported success finds it finished.
  if (last == 'D' && (killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0))) return CrashEnd::finished;
  if (auto f = received.find('F'); f != std::string::npos && last == 'X')
    last_failure_ = "the writer threw: " + received.substr(f + 1, received.size() - f - 2);
  else if (last == 'X')
    last_failure_ = "the writer answered failure";
  else if (WIFSIGNALED(status))
    last_failure_ = std::string("the writer died of signal ") + std::to_string(WTERMSIG(status));
  else
    last_failure_ = "the writer exited on its own (exit " + std::to_string(WEXITSTATUS(status)) + ")";
  return CrashEnd::failed;
}

std::chrono::microseconds CrashLoop::measure(const std::function<bool()>& writer, int times) {
  std::vector<std::chrono::microseconds> took(static_cast<std::size_t>(std::max(times, 1)));
  for (auto& one : took) {
    if (child_run(writer, -1, 0, nullptr, &one) != CrashEnd::finished)
      throw std::runtime_error("the writer failed while being measured: " + last_failure_);
  }
  std::sort(took.begin(), took.end());
  return took[took.size() / 2];
}

CrashEnd CrashLoop::run(const std::function<bool()>& writer, std::chrono::microseconds window) {
  const auto scaled = static_cast<std::int64_t>(static_cast<double>(std::max<std::int64_t>(window.count(), 0)) * scale_);
  std::uniform_int_distribution<std::int64_t> draw(0, scaled);
  const CrashEnd end = child_run(writer, draw(random_), 0, nullptr, nullptr);
  // Narrowing fast and widening slowly settles where about eleven runs in twelve
  // are killed, with the window a little longer than the writer takes now.
  if (end == CrashEnd::killed) {
    scale_ = std::min(scale_ * 1.02, 64.0);
    finished_in_row_ = 0;
  } else if (end == CrashEnd::finished) {
    scale_ *= 0.8;
    if (++finished_in_row_ >= 60)
      throw std::runtime_error("60 runs in a row finished before their kill, the last within " +
                               std::to_string(scaled) + " microseconds: the writer is too quick to kill at random");
  }
  return end;
}

CrashEnd CrashLoop::run_after(const std::function<bool()>& writer, const std::function<bool()>& reached,
                              std::chrono::microseconds window, const std::string& phase,
                              std::chrono::milliseconds bound) {
  std::uniform_int_distribution<std::int64_t> draw(0, std::max<std::int64_t>(window.count(), 0));
  const Phase aim{reached, phase, bound};
  return child_run(writer, draw(random_), 0, nullptr, nullptr, &aim);
}

std::vector<CrashPoint> CrashLoop::points(const std::function<bool()>& writer) {
  std::vector<std::string> calls;
  if (child_run(writer, -1, 0, &calls, nullptr) != CrashEnd::finished)
    throw std::runtime_error("the writer failed while its points were listed: " + last_failure_);
  std::vector<CrashPoint> points;
  for (std::size_t i = 0; i < calls.size(); ++i)
    points.push_back({i + 1, "before " + calls[i] + " (durable call " + std::to_string(i + 1) + ")"});
  points.push_back({0, "after the last durable call"});
  return points;
}

CrashEnd CrashLoop::run_at(const std::function<bool()>& writer, const CrashPoint& point) {
  return child_run(writer, -1, point.before_call == 0 ? SIZE_MAX : point.before_call, nullptr, nullptr);
}

}  // namespace quenlow::test

// The durable calls, counted in a crash-loop child and passed on unchanged
// everywhere else. Defined in the test program, they take precedence over the
// C library's for every caller in it.
extern "C" {

int rename(const char* from, const char* to) {
  static auto real = quenlow::test::next_symbol(&rename, "rename");
  quenlow::test::durable_call("rename");
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static auto real = quenlow::test::next_symbol(&renameat, "renameat");
  quenlow::test::durable_call("renameat");
  return real(from_dir, from, to_dir, to);
}

// The no-replace form the publishing steps use.
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  static auto real = quenlow::test::next_symbol(&renameat2, "renameat2");
  quenlow::test::durable_call("renameat2");
  return real(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
  static auto real = quenlow::test::next_symbol(&link, "link");
  quenlow::test::durable_call("link");
  return real(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  static auto real = quenlow::test::next_symbol(&linkat, "linkat");
  quenlow::test::durable_call("linkat");
  return real(from_dir, from, to_dir, to, flags);
}

int fsync(int fd) {
  static auto real = quenlow::test::next_symbol(&fsync, "fsync");
  quenlow::test::durable_call("fsync");
  return real(fd);
}

int fdatasync(int fd) {
  static auto real = quenlow::test::next_symbol(&fdatasync, "fdatasync");
  quenlow::test::durable_call("fdatasync");
  return real(fd);
}

int unlink(const char* path) {
  static auto real = quenlow::test::next_symbol(&unlink, "unlink");
  quenlow::test::durable_call("unlink");
  return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
  static auto real = quenlow::test::next_symbol(&unlinkat, "unlinkat");
  quenlow::test::durable_call("unlinkat");
  return real(dir, path, flags);
}

int remove(const char* path) {
  static auto real = quenlow::test::next_symbol(&remove, "remove");
  quenlow::test::durable_call("remove");
  return real(path);
}

}  // extern "C"
