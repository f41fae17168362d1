#include "main/app.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "main/dispatcher.hpp"
#include "main/runtime.hpp"

namespace quenlow::app {

std::optional<int> command_line_mode(const std::vector<std::string>& arguments) {
  if (arguments.size() == 1 && (arguments[0] == "--register-integration" || arguments[0] == "--unregister-integration")) {
    std::fputs("Desktop integration is not available in this build yet.\n", stderr);
    return 1;
  }
  if (arguments.size() == 4 && arguments[0] == "--verify-update-files") {
    if (arguments[1] != "stable" && arguments[1] != "beta") {
      std::fputs("Choose stable or beta.\n", stderr);
      return 2;
    }
    std::fputs("update_unavailable: Update verification is not available in this build yet.\n", stderr);
    return 1;
  }
  return std::nullopt;
}

static std::filesystem::path executable_folder() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

shell::Hooks desktop_hooks() {
  auto runtime = runtime_new([](std::string_view event, std::string_view payload) { shell::emit(event, std::string(payload)); },
                             executable_folder());
  shell::Hooks hooks;
  hooks.invoke = [runtime](shell::Call& call) {
    return invoke_handler(runtime, call.name, call.args_json, call.resolve);
  };
  hooks.setup = [runtime] {
    // Open the store early; the page meets any error with its first command.
    (void)store_get(*runtime);
  };
  hooks.second_instance = [runtime](std::vector<std::string>, std::string) { shell::main_window_present(); };
  return hooks;
}

}  // namespace quenlow::app
