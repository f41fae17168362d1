// The test that a folder holds a Unity workspace: an Assets folder and a
// readable Unity version in ProjectSettings/ProjectVersion.txt.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace quenlow {

// Errors: "invalid_project", "filesystem" ("read Unity version").
Result<void> vault_unity_workspace_require(const std::filesystem::path& folder);

}  // namespace quenlow
