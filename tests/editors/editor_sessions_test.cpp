#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "core/ids.hpp"
#include "editors/editor_sessions.hpp"
#include "support/app_error.hpp"
#include "support/paths.hpp"
#include "support/unity_standin.hpp"
#include "support/wait.hpp"

// Last: its macros (None, Status) would clash with the headers above.
#include <X11/Xlib.h>

namespace quenlow::test {
namespace {

using namespace std::chrono_literals;

// Sessions of stand-in editors on an X server of the test's own.
class EditorSessionsTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path unity = unity_standin_install(dir / "editor");
  XServer x;
  // Filled in SetUp once the server is known to be available. Declared after x, so it is destroyed
  // first and the server outlives the scope that names it.
  std::optional<DisplayScope> display;
  std::shared_ptr<EditorSessions> sessions;

  void SetUp() override {
    if (!x.available()) GTEST_SKIP() << "Xvfb is not installed";
    display.emplace(x.display());
    sessions = std::make_shared<EditorSessions>(x11_window_system(x.display()));
  }
  void TearDown() override {
    if (!sessions) return;
    for (auto& [id, entry] : sessions->entries) {
      if (!entry.process.reaped()) {
        entry.process.group_kill(SIGKILL);
        (void)process_exit_wait(entry.process, kWaitBound, "a stand-in Unity to end after its kill");
      }
    }
  }

  // Starts a stand-in for the workspace; returns once it printed "ready"
  // (its window, when asked for, is in place by then).
  pid_t start(const std::string& projectId, std::vector<std::string> arguments) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    arguments.insert(arguments.end(), {"-standin-stdout", "ready"});
    ProcessSpec spec;
    spec.program = unity.native();
    spec.arguments = arguments;
    spec.stdout_fd = out[1];
    auto process = process_spawn(spec);
    ::close(out[1]);
    EXPECT_TRUE(process.has_value());
    // Read as it comes, so a stand-in that never says it is ready fails the test.
    std::string line;
    bool ended = false;
    // Each round polls for at most 20 ms and takes a single byte, so the wait's own time limit
    // stays in force. A newline, end-of-file or a read error ends it; only the newline case can
    // leave exactly "ready" in the line.
    wait_until([&] {
      struct pollfd watch {out[0], POLLIN, 0};
      if (ended || ::poll(&watch, 1, 20) <= 0) return ended;
      char c;
      ended = ::read(out[0], &c, 1) != 1 || c == '\n';
      if (!ended) line += c;
      return ended;
    }, kWaitBound, "the stand-in Unity to say it is ready");
    ::close(out[0]);
    EXPECT_EQ(line, "ready");
    // Taken before the process is moved into the registry entry below.
    pid_t pid = process->pid();
    // Stored as "opening" with no exit code, so any other status a test sees was worked out by a
    // listing.
    EditorSession session{projectId, "editor", static_cast<uint32_t>(pid), timestamp_now(), "opening", std::nullopt,
                          (dir / "a.log").native(), true};
    sessions->entries.insert_or_assign(projectId, EditorSessionEntry{std::move(*process), session, false});
    return pid;
  }
  EditorSession listed(const std::string& projectId) {
    std::vector<EditorSession> list = editor_session_list(*sessions).value();
    for (EditorSession& session : list)
      if (session.projectId == projectId) return session;
    ADD_FAILURE() << "no session " << projectId;
    return {};
  }
  // Lists until the session's process has been seen to exit.
  EditorSession listed_after_exit(const std::string& projectId) {
    // Assigned by the lambda on every round, so the value returned is the very listing that first
    // carried an exit code.
    EditorSession session;
    wait_until([&] { return (session = listed(projectId)).exitCode.has_value(); }, kWaitBound,
               "the session of " + projectId + " to show its process's exit");
    return session;
  }
};

TEST_F(EditorSessionsTest, AWindowMakesTheSessionRunningAndACleanExitClosesIt) {
  std::filesystem::path go = dir / "go";
  start("ws", {"-standin-window", "plain", "-standin-until", go.native()});
  EditorSession running = listed("ws");
  EXPECT_EQ(running.status, "running");
  EXPECT_EQ(running.exitCode, std::nullopt);
  write_file(go, "");
  EditorSession closed = listed_after_exit("ws");
  EXPECT_EQ(closed.status, "closed");
  EXPECT_EQ(closed.exitCode, 0);
}

TEST_F(EditorSessionsTest, ExitsWithoutAWindowOrWithACodeFail) {
  start("a-quiet", {});
  start("b-crashed", {"-standin-window", "plain", "-standin-exit", "3"});
  start("c-killed", {"-standin-signal", "15"});
  // Exit code 0 is not enough for "closed": this process never showed a window. The next one did,
  // yet fails because of its code 3.
  EXPECT_EQ(listed_after_exit("a-quiet").status, "failed");
  EXPECT_EQ(listed_after_exit("a-quiet").exitCode, 0);
  EXPECT_EQ(listed_after_exit("b-crashed").status, "failed");
  EXPECT_EQ(listed_after_exit("b-crashed").exitCode, 3);
  // A death by signal is reported the shell's way, 128 plus the signal number: 143 for signal 15.
  EXPECT_EQ(listed_after_exit("c-killed").exitCode, 128 + 15);
  // Listed in workspace id order, whatever the order of the launches.
  std::vector<std::string> ids;
  std::vector<EditorSession> list = editor_session_list(*sessions).value();
  for (const EditorSession& session : list) ids.push_back(session.projectId);
  EXPECT_EQ(ids, (std::vector<std::string>{"a-quiet", "b-crashed", "c-killed"}));
}

TEST_F(EditorSessionsTest, OnlyUnownedWindowsOfTheProcessItselfCount) {
  start("transient", {"-standin-window", "transient", "-standin-sleep-ms", "600000"});
  start("iconic", {"-standin-window", "iconic", "-standin-sleep-ms", "600000"});
  // The window already exists when start() returns, so "opening" here means it was passed over,
  // not that it was late.
  EXPECT_EQ(listed("transient").status, "opening");
  EXPECT_EQ(listed("iconic").status, "running");
}

TEST_F(EditorSessionsTest, FocusRestoresAnIconicWindowAndRefusesWhatItCannotFocus) {
  EXPECT_APP_ERROR(editor_session_focus(*sessions, "none"), "editor_missing", "No Unity session is tracked for this workspace.");
  pid_t quiet = start("quiet", {"-standin-sleep-ms", "600000"});
  EXPECT_APP_ERROR(editor_session_focus(*sessions, "quiet"), "editor_window",
                   "Unity has not opened a visible window yet. Try again when it finishes loading.");

  pid_t iconic = start("iconic", {"-standin-window", "iconic", "-standin-sleep-ms", "600000"});
  // Asks the same window system the registry uses; at() throws, and so fails the test, if the
  // process has no window in the answer.
  WindowId window = sessions->windows->windows_find(std::span<const pid_t>(&iconic, 1)).at(iconic);
  ASSERT_TRUE(editor_session_focus(*sessions, "iconic").has_value());
  // A separate connection lets the test read the window's state from the server itself instead of
  // trusting what focus returned.
  Display* display = XOpenDisplay(x.display().c_str());
  ASSERT_NE(display, nullptr);
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(display, static_cast<Window>(window), &attributes));
  // An iconic window is unmapped, so IsViewable shows that focus mapped it again.
  EXPECT_EQ(attributes.map_state, IsViewable);
  XCloseDisplay(display);

  // The stored status still says "opening": focus asks the process itself.
  ::kill(quiet, SIGKILL);
  // Waits without listing, because a listing could refresh the stored entry and hide what is being
  // tested.
  ASSERT_TRUE(process_gone(quiet));
  EXPECT_APP_ERROR(editor_session_focus(*sessions, "quiet"), "editor_closed", "This Unity session has already closed.");
}

TEST_F(EditorSessionsTest, ABrokenRegistryLockAnswersItsOwnErrors) {
  try {
    // The exception unwinds through the guard while it is held, which leaves the lock marked as
    // broken. The focus call below names an untracked workspace and still answers "editor_state",
    // so the lock is checked before the lookup.
    auto guard = sessions->lock.lock();
    throw std::runtime_error("failed while holding the registry");
  } catch (const std::runtime_error&) {
  }
  EXPECT_APP_ERROR(editor_session_list(*sessions), "editor_state", "The editor process monitor is unavailable.");
  EXPECT_APP_ERROR(editor_session_focus(*sessions, "x"), "editor_state", "The editor monitor is unavailable.");
}

TEST(WindowSystem, AnXServerThatGoesAwayLeavesNoWindowsAndThisProcessRunning) {
  auto server = std::make_unique<XServer>();
  if (!server->available()) GTEST_SKIP() << "Xvfb is not installed";
  auto windows = x11_window_system(server->display());
  pid_t self = ::getpid();
  EXPECT_TRUE(windows->windows_find(std::span<const pid_t>(&self, 1)).empty());  // opens the connection
  server.reset();
  // Xlib's default handler for a lost connection exits the whole process, so merely getting past
  // this call is part of the test.
  EXPECT_TRUE(windows->windows_find(std::span<const pid_t>(&self, 1)).empty());
  EXPECT_FALSE(windows->window_raise(1));
}

TEST(WindowSystem, WithoutADisplayNothingIsFound) {
  auto windows = x11_window_system(std::string(":no-such-display"));
  pid_t self = ::getpid();
  EXPECT_TRUE(windows->windows_find(std::span<const pid_t>(&self, 1)).empty());
  EXPECT_FALSE(windows->window_raise(1));
}

}  // namespace
}  // namespace quenlow::test
