// The pending-change gate: no work reads a workspace as settled or changes
// it while one of its transaction folders holds an unfinished change.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace quenlow {

inline constexpr std::size_t kPendingEntryLimit = 2000;

// Reads only and takes no lock; callers that change files call it after
// workspace_lock_acquire. Errors: "workspace_symlink", "filesystem"
// ("inspect pending changes"), "recovery_limit", "recovery_required".
Result<void> transaction_pending_check(const std::filesystem::path& workspace);

}  // namespace quenlow
