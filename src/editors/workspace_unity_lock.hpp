// Whether Unity holds a workspace open, and the readiness test that file
// operations run before they touch a workspace.
//
// Whether Unity holds a workspace open: Unity keeps an exclusive lock on
// Temp/UnityLockfile while the project is open. Opens and closes the file;
// never creates, writes or deletes it.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace quenlow {

// No lock file passes. Errors: "project_busy", "filesystem" ("inspect workspace lock").
Result<void> workspace_unity_lock_check(const std::filesystem::path& workspace);

// transaction_pending_check, then workspace_unity_lock_check: the first
// failure of the two. Package, migration and recycling operations run it.
Result<void> workspace_ready_check(const std::filesystem::path& workspace);

}  // namespace quenlow
