#include "main/app.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "inbox/incoming_launch.hpp"
#include "integration/desktop_integration.hpp"
#include "main/command_frame.hpp"
#include "main/dispatcher.hpp"
#include "main/runtime.hpp"
#include "sources/default_repositories.hpp"
#include "updates/installer_verify.hpp"

#ifdef QUENLOW_E2E_COMMANDS
namespace quenlow {
void commands_register_e2e();
}
#endif

namespace quenlow::app {

std::optional<int> command_line_mode(const std::vector<std::string>& arguments) {
  if (arguments.size() == 1 && (arguments[0] == "--register-integration" || arguments[0] == "--unregister-integration")) {
    bool registering = arguments[0] == "--register-integration";
    auto done = [&]() -> Result<void> {
      auto places = TRY(integration_places_default());
      auto executable = TRY(integration_executable_locate());
      return registering ? integration_register(places, executable) : integration_unregister(places, executable);
    }();
    if (done) return 0;
    std::fputs((done.error().message + "\n").c_str(), stderr);
    return 1;
  }
  if (arguments.size() == 4 && arguments[0] == "--verify-update-files") {
    if (arguments[1] != "stable" && arguments[1] != "beta") {
      std::fputs("Choose stable or beta.\n", stderr);
      return 2;
    }
    auto verified = release_files_verify(arguments[2], arguments[3], arguments[1] == "beta" ? Channel::beta : Channel::stable);
    if (!verified) {
      std::fputs((verified.error().code + ": " + verified.error().message + "\n").c_str(), stderr);
      return 1;
    }
    std::fputs((json::to_json_pretty(*verified) + "\n").c_str(), stdout);
    return 0;
  }
  return std::nullopt;
}

#ifdef QUENLOW_WINDOW
shell::Hooks desktop_hooks(std::vector<std::string> arguments) {
#ifdef QUENLOW_E2E_COMMANDS
  commands_register_e2e();
#endif
  auto runtime = runtime_new([](std::string_view event, std::string_view payload) { shell::emit(event, std::string(payload)); },
                             program_folder());
  runtime->quit = [] { shell::quit(); };
  shell::Hooks hooks;
  hooks.invoke = [runtime](shell::Call& call) {
    return invoke_handler(runtime, call.name, call.args_json, call.resolve);
  };
  hooks.setup = [runtime, arguments = std::move(arguments)] {
    // Open the store early; the page meets any error with its first command
    // and reads the inbox when it loads, so success emits nothing.
    auto store = store_get(*runtime);
    if (!store) return;
    std::error_code ec;
    // A new library is written, and flushed to disk, by its first bootstrap:
    // a tenth of a second or more that the page would wait for. Write it now,
    // while the page still loads, so the page's own request only reads it. A
    // failure here is met again by that request, which shows it.
    if (!std::filesystem::exists((*store)->path / "library.json", ec) && !ec)
      blocking_spawn([store = *store] { (void)repository_defaults_ensure(*store); });
    std::filesystem::path working_directory = std::filesystem::current_path(ec);
    if (ec) return;
    incoming_launch_receive(**store, arguments, working_directory, LaunchKind::first, runtime->emit);
  };
  hooks.second_instance = [runtime](std::vector<std::string> arguments, std::string working_directory) {
    // Without a store the window still comes to the front.
    if (auto store = store_get(*runtime))
      incoming_launch_receive(**store, arguments, working_directory, LaunchKind::second, runtime->emit);
    shell::main_window_present();
  };
  return hooks;
}
#endif

}  // namespace quenlow::app
