// The long-running work behind migration_apply: the plan rebuilt and
// compared with the reviewed fingerprint, then a migrated copy in a new
// folder, or an in-place migration after a "Before Quenlow migration"
// checkpoint.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "dispatch/operation_monitor.hpp"
#include "migrations/migration_options.hpp"
#include "store/store.hpp"

namespace quenlow {

inline constexpr std::string_view kMigrationCheckpointLabel = "Before Quenlow migration";

// Answers the migrated workspace: the new copy, or the workspace itself.
// Every failure before the commit step leaves no staging folder (copy) and
// no transaction folder (in place); the checkpoint stays in the Vault.
Result<std::filesystem::path> migration_apply_run(Store& store, const MigrationOptions& options, std::string_view fingerprint,
                                                  OperationEntry& operation);

}  // namespace quenlow
