// Program start: the command-line modes and the hooks the desktop shell runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#ifdef QUENLOW_WINDOW
#include "shell/shell.hpp"
#endif

namespace quenlow::app {

// Runs a command-line mode when the arguments select one and answers its exit
// code; answers nothing when the desktop application should start.
std::optional<int> command_line_mode(const std::vector<std::string>& arguments);

#ifdef QUENLOW_WINDOW
// Builds the shared state and the hooks for the desktop shell; the launch's
// own arguments (without the program path) go to the inbox at start-up.
shell::Hooks desktop_hooks(std::vector<std::string> arguments);
#endif

}  // namespace quenlow::app
