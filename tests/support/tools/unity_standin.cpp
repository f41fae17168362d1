// A stand-in for the Unity editor. Tests copy it into a folder as "Unity".
//
// Every run appends one JSON line to standin-runs.jsonl beside the
// executable: {"pid", "argv" (without argv[0]), "cwd", "sid", "pgid", "fds"
// (the descriptors it was started with), "grandchild"}.
//
// Unity's own options it honours:
//   -projectPath P   the folder must exist (exit 3 otherwise)
//   -logFile L       writes its log to L ("-": to standard output)
//   -batchmode       no window; without -quit it then waits until ended
//   -quit            finishes after the work below
//   -createProject P  makes P a new project: Assets, Packages/manifest.json and
//                     ProjectSettings/ProjectVersion.txt (the version below)
//   -importPackage F  F must be a file (exit 4 otherwise); its name is
//                     appended to <project>/Assets/imported-packages.txt
//   -accept-apiupdate  upgrades the project: ProjectVersion.txt names the
//                     upgrade version, and Library/ArtifactDB is written
// Settings file standin-unity.json beside the executable (optional), for runs
// whose arguments the test does not choose:
//   "version"      the version -createProject writes (default 2022.3.22f1)
//   "sleepMs"      wait this long before finishing every run
//   "importUntil"  an -importPackage run waits until this file exists
//   "upgradeVersion"  the version an upgrade writes (default: "version")
//   "upgradeKeepsVersion"  true: an upgrade leaves ProjectVersion.txt alone
// Its own switches:
//   -standin-exit N          exit code (default 0)
//   -standin-signal N        end by raising signal N instead
//   -standin-sleep-ms N      wait N ms before finishing
//   -standin-until F         wait until the file F exists before finishing
//   -standin-lock flock|ofd  hold <project>/Temp/UnityLockfile locked
//   -standin-window plain|transient|iconic   show an X11 window on $DISPLAY
//   -standin-child           start a grandchild that runs until killed
//   -standin-say T           write the line T to the log
//   -standin-write N         write N bytes of filler lines to the log
//   -standin-stdout T, -standin-stderr T     write T to standard output / error
// Output comes after the lock and the window are in place, so a test can
// wait for a line. Without a wait (sleep, until, or -batchmode without -quit) it finishes at once.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

struct Options {
  std::string project;
  std::string log_file;
  bool batchmode = false;
  bool quit = false;
  int exit_code = 0;
  int signal = 0;
  long sleep_ms = -1;
  std::string until;
  std::string lock;
  std::string window;
  bool child = false;
  std::vector<std::string> say;
  long write_bytes = 0;
  std::vector<std::string> to_stdout, to_stderr;
  std::string create_project;
  std::string import_package;
  bool api_update = false;
};

struct Settings {
  std::string version = "2022.3.22f1";
  long sleep_ms = -1;
  std::string import_until;
  std::string upgrade_version;
  bool upgrade_keeps_version = false;
};

Settings settings_read() {
  Settings settings;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::ifstream in(self.parent_path() / "standin-unity.json");
  if (!in) return settings;
  auto value = nlohmann::json::parse(in, nullptr, false);
  if (!value.is_object()) return settings;
  settings.version = value.value("version", settings.version);
  settings.sleep_ms = value.value("sleepMs", settings.sleep_ms);
  settings.import_until = value.value("importUntil", settings.import_until);
  settings.upgrade_version = value.value("upgradeVersion", settings.version);
  settings.upgrade_keeps_version = value.value("upgradeKeepsVersion", false);
  return settings;
}

void write_text(const std::filesystem::path& path, const std::string& text, bool append = false) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, append ? std::ios::app : std::ios::trunc);
  out << text;
  if (!out.flush()) std::exit(7);
}

void project_create(const std::string& folder, const std::string& version) {
  std::filesystem::path root(folder);
  std::filesystem::create_directories(root / "Assets");
  write_text(root / "Packages" / "manifest.json", "{\n  \"dependencies\": {\n    \"com.unity.ugui\": \"1.0.0\"\n  }\n}\n");
  write_text(root / "ProjectSettings" / "ProjectVersion.txt",
             "m_EditorVersion: " + version + "\nm_EditorVersionWithRevision: " + version + " (5f0b1c2d3e4a)\n");
}

void log_line(FILE* log, const std::string& line) {
  if (!log) return;
  std::fputs(line.c_str(), log);
  std::fputc('\n', log);
  std::fflush(log);
}

void lock_hold(const std::string& project, const std::string& kind) {
  std::filesystem::create_directories(std::filesystem::path(project) / "Temp");
  std::string path = project + "/Temp/UnityLockfile";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);  // kept open until exit
  if (fd < 0) std::exit(5);
  if (kind == "ofd") {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) std::exit(5);
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::exit(5);
  }
}

// The display stays open (and the window shown) until the process ends.
Display* g_display = nullptr;

void window_show(const std::string& kind) {
  Display* display = g_display = XOpenDisplay(nullptr);
  if (!display) std::exit(6);
  Window root = DefaultRootWindow(display);
  Window window = XCreateSimpleWindow(display, root, 10, 10, 200, 120, 0, 0, 0);
  XStoreName(display, window, "Unity stand-in");
  long pid = ::getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  if (kind == "transient") {
    Window owner = XCreateSimpleWindow(display, root, 0, 0, 50, 50, 0, 0, 0);  // never shown
    XSetTransientForHint(display, window, owner);
    XMapWindow(display, window);
  } else if (kind == "iconic") {
    // What a window manager leaves of an iconified window: unmapped, WM_STATE iconic.
    Atom wm_state = XInternAtom(display, "WM_STATE", False);
    long state[2] = {IconicState, None};
    XChangeProperty(display, window, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state), 2);
  } else {
    XMapWindow(display, window);
  }
  XSync(display, False);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (a == "-projectPath") o.project = next();
    else if (a == "-logFile") o.log_file = next();
    else if (a == "-batchmode") o.batchmode = true;
    else if (a == "-quit") o.quit = true;
    else if (a == "-standin-exit") o.exit_code = std::atoi(next().c_str());
    else if (a == "-standin-signal") o.signal = std::atoi(next().c_str());
    else if (a == "-standin-sleep-ms") o.sleep_ms = std::atol(next().c_str());
    else if (a == "-standin-until") o.until = next();
    else if (a == "-standin-lock") o.lock = next();
    else if (a == "-standin-window") o.window = next();
    else if (a == "-standin-child") o.child = true;
    else if (a == "-standin-say") o.say.push_back(next());
    else if (a == "-standin-write") o.write_bytes = std::atol(next().c_str());
    else if (a == "-standin-stdout") o.to_stdout.push_back(next());
    else if (a == "-standin-stderr") o.to_stderr.push_back(next());
    else if (a == "-createProject") o.create_project = next();
    else if (a == "-importPackage") o.import_package = next();
    else if (a == "-accept-apiupdate") o.api_update = true;
  }
  Settings settings = settings_read();

  std::vector<int> listed, fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    listed.push_back(std::atoi(entry.path().filename().c_str()));
  // The listing's own descriptor is closed once the iteration has ended.
  for (int fd : listed)
    if (::fcntl(fd, F_GETFD) != -1) fds.push_back(fd);
  pid_t grandchild = 0;
  if (o.child) {
    grandchild = ::fork();
    if (grandchild == 0)
      for (;;) ::pause();
  }
  {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    nlohmann::json run = {{"pid", ::getpid()},
                          {"argv", args},
                          {"cwd", std::filesystem::current_path(ec).string()},
                          {"sid", ::getsid(0)},
                          {"pgid", ::getpgrp()},
                          {"fds", fds},
                          {"grandchild", grandchild}};
    std::ofstream(self.parent_path() / "standin-runs.jsonl", std::ios::app) << run.dump() << "\n";
  }

  if (!o.project.empty() && !std::filesystem::is_directory(o.project)) {
    std::fprintf(stderr, "No project at %s\n", o.project.c_str());
    return 3;
  }
  FILE* log = nullptr;
  if (o.log_file == "-") log = stdout;
  else if (!o.log_file.empty()) log = std::fopen(o.log_file.c_str(), "a");
  if (!o.lock.empty()) lock_hold(o.project, o.lock);
  if (!o.window.empty() && !o.batchmode) window_show(o.window);
  log_line(log, "Unity stand-in started for " + o.project);
  for (const std::string& text : o.to_stdout) std::printf("%s\n", text.c_str());
  std::fflush(stdout);
  for (const std::string& text : o.to_stderr) std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stdout);
  for (const std::string& text : o.say) log_line(log, text);
  if (o.write_bytes > 0 && log) {
    std::string filler(static_cast<std::size_t>(o.write_bytes), 'x');
    for (std::size_t i = 63; i < filler.size(); i += 64) filler[i] = '\n';
    std::fwrite(filler.data(), 1, filler.size(), log);
  }
  if (log) std::fflush(log);

  if (settings.sleep_ms >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(settings.sleep_ms));
  if (!o.create_project.empty()) project_create(o.create_project, settings.version);
  if (!o.import_package.empty()) {
    if (o.project.empty() || !std::filesystem::is_regular_file(o.import_package)) return 4;
    if (!settings.import_until.empty())
      while (!std::filesystem::exists(settings.import_until)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    write_text(std::filesystem::path(o.project) / "Assets" / "imported-packages.txt",
               std::filesystem::path(o.import_package).filename().string() + "\n", true);
  }
  if (o.api_update && !o.project.empty()) {
    std::filesystem::path root(o.project);
    if (settings.upgrade_version.empty()) settings.upgrade_version = settings.version;
    write_text(root / "Library" / "ArtifactDB", "imported by the stand-in\n");
    if (!settings.upgrade_keeps_version)
      write_text(root / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: " + settings.upgrade_version +
                                                                       "\nm_EditorVersionWithRevision: " + settings.upgrade_version +
                                                                       " (5f0b1c2d3e4a)\n");
  }
  if (o.sleep_ms >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.sleep_ms));
  if (!o.until.empty())
    while (!std::filesystem::exists(o.until)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (o.batchmode && !o.quit)
    for (;;) ::pause();
  log_line(log, "Exiting with code " + std::to_string(o.exit_code));
  if (o.signal) {
    ::signal(o.signal, SIG_DFL);
    ::raise(o.signal);
  }
  // Straight out: no exit-time leak check may replace the code the test asked for.
  std::fflush(nullptr);
  std::_Exit(o.exit_code);
}
