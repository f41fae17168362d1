// The stand-in Unity editor for tests, and an X server of the test's own.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"

namespace quenlow::test {

// Copies the built stand-in into `folder` as "Unity" (the name editors are
// recognised by) and returns its path.
std::filesystem::path unity_standin_install(const std::filesystem::path& folder);

// The runs the stand-in at `executable` recorded, oldest first.
std::vector<nlohmann::json> unity_standin_runs(const std::filesystem::path& executable);

// A check that holds once the stand-in at `executable` has recorded a run
// begun after this call: its first act, so a kill aimed after it lands while
// that run is there (CrashLoop::run_after).
std::function<bool()> unity_standin_started(const std::filesystem::path& executable);

// Xvfb on a free display number, ready when constructed, ended on destruction.
// available() is false (and display() empty) where Xvfb is not installed.
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  bool available() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  Process process_;
  std::string display_;
};

// Sets DISPLAY for the scope (children started meanwhile inherit it).
class DisplayScope {
 public:
  explicit DisplayScope(const std::string& display);
  ~DisplayScope();
  DisplayScope(const DisplayScope&) = delete;
  DisplayScope& operator=(const DisplayScope&) = delete;

 private:
  std::string previous_;
  bool had_ = false;
};

// The live processes (zombies excluded) running the program at `executable`.
std::vector<int> unity_standin_processes(const std::filesystem::path& executable);

// True while a process with this pid exists (zombies count as gone).
bool process_alive(int pid);
// A killed process goes away a moment after the signal: true once it has
// (false if it is still there after 20 s).
bool process_gone(int pid);

}  // namespace quenlow::test
