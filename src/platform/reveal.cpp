#include "platform/reveal.hpp"

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "core/url/url.hpp"
#include "platform/process.hpp"

namespace quenlow {

namespace {

std::mutex handler_mutex;
std::function<Result<void>(const std::filesystem::path&)> handler_override;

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
  if (!opened)
    return std::unexpected(error_new("reveal_path", "The file manager could not open: " + os_error_text(opened.error())));
  // Reaped without waiting for the file manager.
  process_reap_later(std::move(*opened));
  return {};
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
