// editor_session_list with 20 live Unity sessions on an X server of its own
// (Xvfb), per call and per session, against the 10 ms budget of a call:
//   - 20 sessions whose window was already seen ("running": exits only);
//   - 20 sessions without a window yet ("opening") beside 20 windows of
//     other processes: a window search on every call;
//   - the first call that finds the 20 windows (the connection to the
//     server, made once per process, is timed apart).
// Reference, measured in the same run on the same display: the plain search
// of one session at a time (every top-level window, its _NET_WM_PID read),
// as a per-session search without the pid query of the server would do.
//
//   editor_sessions_bench            (needs Xvfb)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/ids.hpp"
#include "editors/editor_sessions.hpp"
#include "platform/process.hpp"

// Last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace quenlow;
using bench_clock = std::chrono::steady_clock;

namespace {

constexpr int kSessions = 20;
constexpr int kCalls = 200;

// The child role: a window on $DISPLAY (when asked), then wait to be ended.
[[noreturn]] void window_process(bool show) {
  if (show) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) std::_Exit(3);
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
    long pid = ::getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(display, window);
    XSync(display, False);
  }
  std::puts("ready");
  std::fflush(stdout);
  for (;;) ::pause();
}

// Xvfb from PATH (process_spawn runs a program by its path only).
std::string xvfb_path() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(at, end - at) + "/Xvfb";
    if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

std::string self_path() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Starts a child and waits for its "ready" line.
Process child_start(const ProcessSpec& base, std::vector<std::string> arguments) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) std::exit(1);
  ProcessSpec spec = base;
  spec.arguments = std::move(arguments);
  spec.stdout_fd = out[1];
  auto process = process_spawn(spec);
  ::close(out[1]);
  if (!process) std::exit(1);
  char c;
  std::string line;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  return std::move(*process);
}

void group_end(Process& process) {
  process.group_kill(SIGKILL);
  (void)process.wait();
}

double per_call_ms(EditorSessions& sessions, int calls) {
  auto start = bench_clock::now();
  for (int i = 0; i < calls; ++i)
    if (!editor_session_list(sessions)) std::exit(1);
  return std::chrono::duration<double, std::milli>(bench_clock::now() - start).count() / calls;
}

// One session at a time: every top-level window and its _NET_WM_PID.
double reference_per_call_ms(const std::string& display_name, const std::vector<pid_t>& pids, int calls) {
  Display* display = XOpenDisplay(display_name.c_str());
  Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  auto start = bench_clock::now();
  std::size_t found = 0;
  for (int i = 0; i < calls; ++i) {
    for (pid_t pid : pids) {
      Window root_return, parent_return, *children = nullptr;
      unsigned int count = 0;
      XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children, &count);
      for (unsigned int w = 0; w < count; ++w) {
        Atom type;
        int format;
        unsigned long items, remaining;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[w], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &remaining, &data) == Success && data && items == 1 &&
            static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
          XWindowAttributes attributes;
          if (XGetWindowAttributes(display, children[w], &attributes) && attributes.map_state == IsViewable) ++found;
        }
        if (data) XFree(data);
      }
      if (children) XFree(children);
    }
  }
  double ms = std::chrono::duration<double, std::milli>(bench_clock::now() - start).count() / calls;
  XCloseDisplay(display);
  if (found == 0) std::fprintf(stderr, "reference found no window\n");
  return ms;
}

void line(const char* what, double ms, bool budget = true) {
  std::printf("  %-62s %8.3f ms per call  %7.1f us per session", what, ms, ms * 1000.0 / kSessions);
  if (budget) std::printf("  (goal < 10 ms: %s)", ms < 10.0 ? "met" : "MISSED");
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--window-process") == 0) window_process(true);
  if (argc == 2 && std::strcmp(argv[1], "--quiet-process") == 0) window_process(false);

  // An X server of our own; -displayfd tells its number once it is ready.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return 1;
  ProcessSpec xvfb;
  xvfb.program = xvfb_path();
  if (xvfb.program.empty()) {
    std::fprintf(stderr, "Xvfb is not installed\n");
    return 1;
  }
  xvfb.arguments = {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"};
  xvfb.stdout_fd = out[1];
  xvfb.detach = ProcessSpec::Detach::group;
  auto server = process_spawn(xvfb);
  ::close(out[1]);
  if (!server) {
    std::fprintf(stderr, "Xvfb could not start\n");
    return 1;
  }
  std::string number;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(out[0]);
  std::string display = ":" + number;
  ::setenv("DISPLAY", display.c_str(), 1);

  ProcessSpec child;
  child.program = self_path();
  std::vector<Process> windowed, quiet;
  for (int i = 0; i < kSessions; ++i) windowed.push_back(child_start(child, {"--window-process"}));
  for (int i = 0; i < kSessions; ++i) quiet.push_back(child_start(child, {"--quiet-process"}));

  auto fill = [](EditorSessions& sessions, std::vector<Process>& processes) {
    for (Process& process : processes) {
      std::string id = id_generate();
      EditorSession session{id, "editor", static_cast<uint32_t>(process.pid()), timestamp_now(), "opening", std::nullopt,
                            "/tmp/x.log", true};
      sessions.entries.emplace(id, EditorSessionEntry{std::move(process), session, false});
    }
  };

  std::printf("editor_session_list, %d live sessions, X server %s\n", kSessions, display.c_str());
  {
    std::shared_ptr<WindowSystem> windows = x11_window_system(display);
    const pid_t self = ::getpid();
    auto connect = bench_clock::now();
    (void)windows->windows_find(std::span<const pid_t>(&self, 1));
    line("connecting to the X server (once per process, no goal)",
         std::chrono::duration<double, std::milli>(bench_clock::now() - connect).count(), false);

    EditorSessions running(windows);
    fill(running, windowed);
    auto first = bench_clock::now();
    auto listed = editor_session_list(running);
    double first_ms = std::chrono::duration<double, std::milli>(bench_clock::now() - first).count();
    std::size_t seen = 0;
    for (const EditorSession& session : *listed) seen += session.status == "running";
    line(("first call, finds the " + std::to_string(seen) + " windows").c_str(), first_ms);
    line("running sessions (window seen: exits only)", per_call_ms(running, kCalls));

    EditorSessions opening(windows);
    fill(opening, quiet);
    line("opening sessions beside 20 other windows (a search each call)", per_call_ms(opening, kCalls));

    std::vector<pid_t> pids;
    for (auto& [id, entry] : running.entries) pids.push_back(entry.process.pid());
    line("reference: one plain search per session (same 20 windows)", reference_per_call_ms(display, pids, kCalls / 10), false);

    for (auto* registry : {&running, &opening})
      for (auto& [id, entry] : registry->entries) group_end(entry.process);
  }
  group_end(*server);
  return 0;
}
