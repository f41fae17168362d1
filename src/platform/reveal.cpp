#include "platform/reveal.hpp"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/url/url.hpp"
#include "platform/process.hpp"

namespace quenlow {

namespace {

std::mutex handler_mutex;
std::function<Result<void>(const std::filesystem::path&)> handler_override;

// A file manager started by xdg-open may keep it running until its window
// closes; a failure (no handler, nothing to open with) comes well within this.
constexpr auto kOpenVerdictBound = std::chrono::seconds(5);

// Starts a program found on $PATH in a session of its own, its standard
// streams on /dev/null.
std::expected<Process, std::error_code> program_start(std::string_view name, std::vector<std::string> arguments) {
  auto program = program_find(name);
  if (!program) return std::unexpected(std::error_code(ENOENT, std::system_category()));
  ProcessSpec spec;
  spec.program = program->native();
  spec.arguments = std::move(arguments);
  return process_spawn(spec);
}

// What xdg-open's exit codes mean (its manual page lists them).
std::string xdg_open_failure(int code) {
  switch (code) {
    case 1: return "xdg-open did not accept the request.";
    case 2: return "the folder no longer exists.";
    case 3: return "no program for opening folders was found.";
    case 4: return "the program for opening folders failed.";
    default: return "xdg-open ended with code " + std::to_string(code) + ".";
  }
}

Result<void> open_failed(const std::string& why) {
  return std::unexpected(error_new("reveal_path", "The file manager could not open: " + why));
}

Result<void> reveal_default(const std::filesystem::path& path) {
  auto file_url = url::path_to_file_url(path);
  std::string uri = file_url ? file_url->href() : std::string();
  if (!uri.empty()) {
    auto shown = program_start("dbus-send", {"--session", "--print-reply", "--reply-timeout=3000",
                                             "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                             "org.freedesktop.FileManager1.ShowItems", "array:string:" + uri, "string:"});
    if (shown) {
      auto code = shown->wait();
      if (code && *code == 0) return {};
    }
  }
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::is_directory(path, ec) ? path : path.parent_path();
  auto opened = program_start("xdg-open", {folder.string()});
  if (!opened) return open_failed(os_error_text(opened.error()));
  // Runs on a command worker, never the interface thread: the verdict is
  // waited for so that a failure reaches the user. Still running at the
  // bound means a file manager is showing the folder.
  if (!opened->exit_wait(kOpenVerdictBound)) {
    process_reap_later(std::move(*opened));
    return {};
  }
  auto code = opened->wait();
  if (!code) return open_failed(os_error_text(code.error()));
  if (*code == 0) return {};
  return open_failed(xdg_open_failure(*code));
}

}  // namespace

void reveal_handler_set(std::function<Result<void>(const std::filesystem::path&)> handler) {
  std::lock_guard lock(handler_mutex);
  handler_override = std::move(handler);
}

Result<void> reveal_in_file_manager(const std::filesystem::path& path) {
  {
    std::lock_guard lock(handler_mutex);
    if (handler_override) return handler_override(path);
  }
  return reveal_default(path);
}

}  // namespace quenlow
