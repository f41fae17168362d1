/*
 * Carries out a reviewed migration. migration_apply_run rebuilds the plan, requires the reviewed
 * fingerprint, takes the workspace lock and hands over to one of two paths. The copy path stages
 * and upgrades a copy beside the destination, publishes it and registers it in the library. The
 * in-place path works through a transaction folder and closes it with transaction_finish. Both
 * return the folder that holds the result.
 */
#include "migrations/migration_run.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "editors/workspace_unity_lock.hpp"
#include "files/workspace_destination.hpp"
#include "files/workspace_publish.hpp"
#include "migrations/legacy_sdk.hpp"
#include "migrations/library_migration_record.hpp"
#include "migrations/migration_plan.hpp"
#include "migrations/staged_upgrade.hpp"
#include "projects/workspace_import.hpp"
#include "transactions/pending_check.hpp"
#include "transactions/transaction.hpp"
#include "transactions/workspace_lock.hpp"
#include "vault/checkpoint_build.hpp"
#include "vault/workspace_copy.hpp"

namespace quenlow {

namespace {

Result<std::filesystem::path> migrate_copy(Store& store, const MigrationOptions& options, const PreparedMigration& plan,
                                           const BackupSwitches& switches, OperationEntry& operation) {
  const std::filesystem::path workspace = plan.project.path;
  std::filesystem::path destination = TRY(workspace_destination_resolve(options.destination.value_or(""), workspace));
  StagingFolder staging =
      TRY(StagingFolder::create(destination.parent_path(), ".quenlow-migrate-", "stage migrated workspace"));
  TRYV(workspace_files_copy(workspace, staging.path(), switches, operation));
  // Catches files saved while the copy was running. It has to come before the upgrade, after which
  // the staged content may differ from the plan.
  if (TRY(workspace_content_fingerprint(staging.path())) != plan.content)
    return std::unexpected(error_new("migration_changed",
                                     "The staged copy does not match the source content reviewed. Retry after saving your work."));
  TRYV(staged_unity_upgrade(store, plan, staging.path(), operation));
  // Edits made to the original during the upgrade would be absent from the copy, so nothing is
  // published if there were any.
  if (TRY(workspace_content_fingerprint(workspace)) != plan.content)
    return std::unexpected(error_new("migration_changed",
                                     "The original workspace changed during migration. Nothing was published. Review it again."));
  // The last look at cancellation: once the commit has begun, this function no longer asks for it.
  if (operation_cancel_requested(operation)) return std::unexpected(error_cancelled());
  TRYV(operation_commit_begin(operation));
  TRYV(workspace_publish_recorded(staging.path(), destination, operation));
  staging.keep();

  // The files are published by now and a failure from here on does not remove them, which is why
  // an import error names their folder.
  ImportResult imported = TRY(workspace_import(store, {destination.string()}));
  if (!imported.failed.empty())
    return std::unexpected(error_new("migration_library", "The migrated workspace is at " + path_display(destination) +
                                                                        ", but could not be registered: " +
                                                                        imported.failed.front().message));
  std::string copy_id = TRY(published_workspace_locate(store, destination));
  TRYV(library_migrated_copy_register(store, copy_id, plan.project.name, plan.editor.id, plan.editor.version));
  return destination;
}

Result<std::filesystem::path> migrate_in_place(Store& store, const PreparedMigration& plan, const BackupSwitches& switches,
                                               OperationEntry& operation) {
  const std::filesystem::path workspace = plan.project.path;
  Transaction transaction = TRY(transaction_begin(workspace));
  // From here every way out goes through transaction_finish, which removes
  // the folder unless the commit step was entered and did not roll back.
  Result<void> outcome = [&]() -> Result<void> {
    TRYV(operation_recovery_path_set(operation, transaction.folder));
    const std::filesystem::path prepared_folder = transaction.folder / "prepared-workspace";
    // An existing folder counts as a failure too, so staging starts out empty.
    if (::mkdir(prepared_folder.c_str(), 0755) != 0)
      return std::unexpected(error_from_io("prepare migration staging", prepared_folder, errno));
    return migration_inplace_commit(workspace, prepared_folder, switches, operation, plan, store, transaction);
  }();
  // Called for success and failure alike, before the error is passed on. The steps above sit in a
  // lambda so that their early returns still arrive here.
  transaction_finish(transaction, operation, outcome);
  if (!outcome) return std::unexpected(outcome.error());
  return workspace;
}

}  // namespace

Result<std::filesystem::path> migration_apply_run(Store& store, const MigrationOptions& options, std::string_view fingerprint,
                                                  OperationEntry& operation) {
  // Built afresh, so the comparison sets the present workspace, library and package review against
  // what was approved.
  PreparedMigration plan = TRY(migration_plan_build(store, options));
  if (plan.fingerprint != fingerprint)
    return std::unexpected(error_new("migration_stale",
                                     "The project, sources or migration options changed after review. Prepare a fresh plan."));
  const bool in_place = options.mode == "inplace";
  if (in_place) {
    // A checkpoint that fails ends the migration before the in-place transaction begins.
    TRYV(checkpoint_build(store, plan.project.id, kMigrationCheckpointLabel, operation, true));
    TRYV(operation_preparing_begin(operation));
  }
  const std::filesystem::path workspace = plan.project.path;
  WorkspaceLock workspace_lock = TRY(workspace_lock_acquire(workspace));
  // The plan was built before this lock was taken, so pending transactions and readiness are
  // checked with it held. The lock object stays in scope until the chosen path has returned.
  TRYV(transaction_pending_check(workspace));
  TRYV(workspace_ready_check(workspace));
  // The loaded library is not used; a library that cannot be read stops the migration before the
  // staging work starts.
  TRYV(library_load(store));
  // Locked package folders always, generated folders never, .git only in a copy.
  const BackupSwitches switches{false, in_place, true};
  // The plan has refused other modes, so whatever is not a copy is in place.
  if (options.mode == "copy") return migrate_copy(store, options, plan, switches, operation);
  return migrate_in_place(store, plan, switches, operation);
}

}  // namespace quenlow
