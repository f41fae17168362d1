// Carries out the user's choice for one reviewed interrupted transaction
// and moves its folder, whole, into the workspace's recovery history.
// Resumable: rescue.json records every finished step, and current files are
// always moved aside into the history, never deleted.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "dispatch/operation_monitor.hpp"
#include "store/store.hpp"
#include "transactions/rescue.hpp"

namespace quenlow {

// Answers the history folder. Errors: "project_missing", "cancelled",
// "recovery_stale", "recovery_action", "recovery_history", those of the
// review, the locks and the file moves; nothing is rolled back.
Result<std::filesystem::path> recovery_apply_run(Store& store, std::string_view project_id, std::string_view id,
                                                 std::string_view fingerprint, RecoveryAction action,
                                                 OperationEntry& operation);

// The library change of a finished apply: the workspace keeps its pinned
// editor only while that editor still matches the workspace's Unity version,
// and the activity log gets one "workspace-recovery" entry.
Result<void> recovery_library_record(Store& store, std::string_view project_id, const std::filesystem::path& workspace,
                                     RecoveryAction action, std::string_view name, const std::filesystem::path& history);

}  // namespace quenlow
