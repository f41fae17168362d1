/*
 * Upgrades a copy of a workspace with the target editor and, for an in-place migration, puts the
 * upgraded content back through a transaction. The in-place path copies the workspace, holds the
 * copy against the plan's fingerprint, lets Unity work on the copy, then holds the workspace
 * itself against the same fingerprint before anything enters the transaction. The first failing
 * step returns its error, so the commit is reached only after both comparisons and the version
 * check have held.
 */
#include "migrations/staged_upgrade.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "editors/unity_batch.hpp"
#include "editors/workspace_unity_lock.hpp"
#include "files/file_helpers.hpp"
#include "migrations/library_migration_record.hpp"
#include "migrations/legacy_sdk.hpp"
#include "packages/package_stage.hpp"
#include "resolver/vpm_manifest.hpp"
#include "platform/fs.hpp"
#include "platform/fs_tree.hpp"
#include "editors/unity_version.hpp"
#include "vault/workspace_copy.hpp"

namespace quenlow {

namespace {

// Other folders that Unity creates in the staged copy are not moved back. transaction_prepare is
// given the same three names below, so the two lists must change together.
constexpr const char* kContentRoots[] = {"Assets", "Packages", "ProjectSettings"};

}  // namespace

Result<void> staged_unity_upgrade(Store& store, const PreparedMigration& prepared, const std::filesystem::path& staged,
                                  OperationEntry& operation) {
  TRYV(package_plan_stage_copy(store, prepared.review, staged, operation));
  TRYV(unity_batch_run(store, prepared.editor.path, {"-projectPath", staged.string(), "-accept-apiupdate"}, operation,
                       "Upgrading the staged workspace"));
  WorkspaceUnityVersion recorded = TRY(workspace_unity_version_read(staged));
  std::string version = unity_version_text(recorded.version);
  // A normal exit of Unity is not enough: the version is read back from the staged project and
  // compared as exact text, so 2022.3.6f1 does not pass for a reviewed 2022.3.22f1.
  if (version != prepared.editor.version)
    return std::unexpected(error_new("migration_editor", "Unity exited without recording the reviewed target version " +
                                                                       prepared.editor.version + ". The staged project reports " +
                                                                       version + "."));
  const std::filesystem::path gitignore = staged / "Packages/.gitignore";
  struct stat st{};
  // lstat does not follow links, so even a dangling symlink counts as present and is left alone.
  if (::lstat(gitignore.c_str(), &st) != 0) TRYV(file_write_atomic(gitignore, packages_gitignore_build(prepared.review.selected)));
  return ok();
}

Result<void> migration_inplace_commit(const std::filesystem::path& workspace, const std::filesystem::path& prepared_folder,
                                      const BackupSwitches& switches, OperationEntry& operation,
                                      const PreparedMigration& prepared, Store& store, Transaction& transaction) {
  TRYV(workspace_files_copy(workspace, prepared_folder, switches, operation));
  if (TRY(workspace_content_fingerprint(prepared_folder)) != prepared.content)
    return std::unexpected(error_new("migration_changed", "The staged copy does not match the reviewed source content."));
  TRYV(staged_unity_upgrade(store, prepared, prepared_folder, operation));
  if (operation_cancel_requested(operation)) return std::unexpected(error_cancelled());
  TRYV(workspace_ready_check(workspace));
  // Unity's run can take long, and edits made to the workspace meanwhile would be missing from the
  // staged copy. The second comparison stops before the roots are replaced.
  if (TRY(workspace_content_fingerprint(workspace)) != prepared.content)
    return std::unexpected(error_new("migration_changed",
                                     "The original workspace changed during migration. Nothing was replaced. Review it again."));
  for (const char* root : kContentRoots) {
    // A root the copy does not have is skipped here but still named to transaction_prepare.
    if (!path_present(prepared_folder / root)) continue;
    std::filesystem::path target = TRY(transaction_staged_path(transaction, root));
    if (std::error_code moved = path_rename_noreplace(prepared_folder / root, target))
      return std::unexpected(error_from_io("stage migrated files", target, moved));
  }
  TRYV(transaction_prepare(transaction, {"Assets", "Packages", "ProjectSettings"}));
  return transaction_commit_migration(transaction, operation, store, prepared.project.id, prepared.project.name,
                                      prepared.editor.id, prepared.editor.version);
}

}  // namespace quenlow
