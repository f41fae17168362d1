#include "main/app.hpp"

#include <cstdio>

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

shell::Hooks desktop_hooks() {
  shell::Hooks hooks;
  hooks.invoke = [](shell::Call&) { return false; };
  hooks.setup = [] {};
  hooks.second_instance = [](std::vector<std::string>, std::string) { shell::main_window_present(); };
  return hooks;
}

}  // namespace quenlow::app
