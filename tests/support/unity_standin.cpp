#include "support/unity_standin.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/paths.hpp"

namespace quenlow::test {

// Replaces only the executable: run records already in the folder stay, so a second install there
// still sees the earlier runs.
std::filesystem::path unity_standin_install(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::filesystem::path target = folder / "Unity";
  std::filesystem::copy_file(test_tool("unity_standin"), target, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(target, std::filesystem::perms::owner_all);
  return target;
}

// Without a record file the list is empty; a line that isn't valid JSON makes parse throw.
std::vector<nlohmann::json> unity_standin_runs(const std::filesystem::path& executable) {
  std::vector<nlohmann::json> runs;
  std::ifstream in(executable.parent_path() / "standin-runs.jsonl");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) runs.push_back(nlohmann::json::parse(line));
  return runs;
}

// The size to compare with is taken during this call, so call it before launching the run. A
// missing file counts as 0 bytes. True means the run has recorded itself, which it does before
// taking its lock or showing its window.
std::function<bool()> unity_standin_started(const std::filesystem::path& executable) {
  // The record grows by one line as each run starts.
  auto size = [runs = executable.parent_path() / "standin-runs.jsonl"] {
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(runs, ec);
    return ec ? std::uintmax_t{0} : bytes;
  };
  return [size, before = size()] { return size() > before; };
}

XServer::XServer() {
  const char* candidates[] = {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"};
  std::string binary;
  for (const char* candidate : candidates)
    if (::access(candidate, X_OK) == 0) binary = candidate;
  // Without Xvfb the display name stays empty, which also tells the destructor that there is
  // nothing to end.
  if (binary.empty()) return;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // -displayfd picks a free display and writes its number once it accepts
  // clients. Its complaints about taken displays go to /dev/null.
  ProcessSpec spec;
  spec.program = binary;
  spec.arguments = {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24", "-noreset"};
  spec.stdout_fd = out[1];
  spec.detach = ProcessSpec::Detach::group;
  auto started = process_spawn(spec);
  ::close(out[1]);
  // Our copy of the write end is closed by now, so if Xvfb dies early the read meets end of file
  // instead of blocking. "99\n" gives display ":99".
  std::string number;
  char c;
  while (started && ::read(out[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(out[0]);
  if (!started || number.empty()) throw std::runtime_error("Xvfb did not report its display");
  process_ = std::move(*started);
  display_ = ":" + number;
}

XServer::~XServer() {
  if (display_.empty()) return;
  process_.group_kill(SIGKILL);
  (void)process_.wait();
}

// had_ keeps an unset DISPLAY apart from an empty one, so the destructor can restore either. The
// change is process-wide.
DisplayScope::DisplayScope(const std::string& display) {
  if (const char* value = std::getenv("DISPLAY")) {
    had_ = true;
    previous_ = value;
  }
  ::setenv("DISPLAY", display.c_str(), 1);
}

DisplayScope::~DisplayScope() {
  if (had_)
    ::setenv("DISPLAY", previous_.c_str(), 1);
  else
    ::unsetenv("DISPLAY");
}

std::vector<int> unity_standin_processes(const std::filesystem::path& executable) {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::canonical(executable, ec);
  std::vector<int> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link;
    // A forked grandchild has the same exe link, so it's listed too.
    if (std::filesystem::read_symlink(entry.path() / "exe", link) == program && process_alive(std::stoi(name)))
      pids.push_back(std::stoi(name));
  }
  return pids;
}

bool process_alive(int pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name in stat may itself contain ")", so the state letter is sought after the last
  // one: in "42 (a) b) Z 1" that finds Z, a zombie, which counts as not alive though kill still
  // reaches it.
  auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

// Polls for up to 20 seconds, since a killed process takes a moment to end.
bool process_gone(int pid) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (process_alive(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace quenlow::test
