// The desktop shell: one GTK window hosting the embedded page, the IPC bridge
// and events. The only code that includes GTK; the back end talks to it
// through the hooks below and never the other way round.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quenlow::shell {

// Answers one IPC call exactly once. `ok` selects resolve or reject; `json` is
// the compact JSON text of the value. Callable from any thread: the shell
// moves the answer to the GTK thread.
using Resolver = std::function<void(bool ok, std::string json)>;

struct Call {
  std::string name;       // command name, exactly as the page sent it
  std::string args_json;  // the JSON object of arguments, as sent
  Resolver resolve;
};

struct Hooks {
  // Runs on the GTK thread for every call the page makes to an application
  // command (not "plugin:..."). Returns false when the name is not a command;
  // the shell then rejects with "Command <name> not found".
  std::function<bool(Call&)> invoke;
  // Runs once on the GTK thread while the page's web process starts, before
  // the window is created; a non-zero result ends the start with that exit code.
  std::function<int()> ready;
  // Runs once on the GTK thread after the "main" window exists, before the loop.
  std::function<void()> setup;
  // Runs on the GTK thread in the first instance for each later launch, with
  // that launch's arguments (program path removed) and working directory.
  std::function<void(std::vector<std::string> arguments, std::string working_directory)> second_instance;
};

// Runs the application (single instance, window, event loop) and returns the
// process exit code. `arguments` excludes the program path.
int run(const std::vector<std::string>& arguments, Hooks hooks);

// Sends an event to every page; callable from any thread. `payload_json` is
// compact JSON ("null", "\"text\""). Failures are ignored.
void emit(std::string_view event, std::string payload_json);

// Ends the application in order (the window closes, the event loop ends,
// exit code 0), shortly after answers already on their way reach the page.
// Callable from any thread.
void quit();

// Un-minimises and focuses the "main" window if it exists (GTK thread).
void main_window_present();

}  // namespace quenlow::shell
