// A migration never lets Unity open the user's workspace: a staged copy gets
// the reviewed packages, is upgraded by the target editor in batch mode and
// must then record the target version. In place, the upgraded content roots
// replace the workspace's through its journaled transaction.
#pragma once

#include <filesystem>

#include "core/error.hpp"
#include "dispatch/operation_monitor.hpp"
#include "migrations/migration_plan.hpp"
#include "store/store.hpp"
#include "transactions/transaction.hpp"
#include "vault/workspace_files_list.hpp"

namespace quenlow {

// Packages staged, Unity's upgrade ("-projectPath <staged> -accept-apiupdate"),
// the version check ("migration_editor"), then Packages/.gitignore when absent.
Result<void> staged_unity_upgrade(Store& store, const PreparedMigration& prepared, const std::filesystem::path& staged,
                                  OperationEntry& operation);

// Copies the workspace into `prepared_folder`, checks it against the plan,
// upgrades it, checks the workspace once more, moves the three upgraded
// content roots into the transaction and commits it (the commit writes the
// library record). Before the commit the workspace is not written.
Result<void> migration_inplace_commit(const std::filesystem::path& workspace, const std::filesystem::path& prepared_folder,
                                      const BackupSwitches& switches, OperationEntry& operation,
                                      const PreparedMigration& prepared, Store& store, Transaction& transaction);

}  // namespace quenlow
