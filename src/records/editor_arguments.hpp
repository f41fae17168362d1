// Checks of Unity command-line arguments kept in settings and workspaces.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/string_list.hpp"

namespace quenlow {

// Refuses lists that are too large, override the project, or misuse -logFile.
Result<void> editor_arguments_check(const json::StringList& arguments);
Result<void> editor_arguments_check(const std::vector<std::string>& arguments);

}  // namespace quenlow
