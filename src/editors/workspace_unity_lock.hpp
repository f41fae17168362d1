// Whether Unity holds a workspace open: Unity keeps an exclusive lock on
// Temp/UnityLockfile while the project is open. Opens and closes the file;
// never creates, writes or deletes it.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace quenlow {

// No lock file passes. Errors: "project_busy", "filesystem" ("inspect workspace lock").
Result<void> workspace_unity_lock_check(const std::filesystem::path& workspace);

}  // namespace quenlow
