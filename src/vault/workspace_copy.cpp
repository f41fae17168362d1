#include "vault/workspace_copy.hpp"

#include "editors/workspace_unity_lock.hpp"
#include "files/workspace_destination.hpp"
#include "files/workspace_files_copy.hpp"
#include "files/workspace_publish.hpp"
#include "projects/unity_version.hpp"
#include "projects/workspace_import.hpp"
#include "transactions/pending_check.hpp"
#include "transactions/workspace_lock.hpp"

namespace quenlow {

Result<std::filesystem::path> workspace_copy_run(Store& store, std::string_view project_id, std::string_view destination,
                                                 OperationEntry& operation) {
  Library library = TRY(library_load(store));
  const ProjectRecord* project =
      TRY(library_workspace_find(library, project_id, "That workspace is no longer in your library."));
  const std::filesystem::path source = project->path;

  WorkspaceLock workspace_lock = TRY(workspace_lock_acquire(source));
  TRYV(transaction_pending_check(source));
  TRYV(workspace_ready_check(source));

  std::filesystem::path resolved = TRY(workspace_destination_resolve(destination, source));
  StagingFolder staging = TRY(StagingFolder::create(resolved.parent_path(), ".quenlow-copy-", "stage workspace copy"));
  // Packages and .git always; what Unity regenerates never.
  const BackupSwitches switches{false, false, true};
  TRYV(workspace_files_copy(source, staging.path(), switches, operation,
                            {"workspace_changed",
                             "The workspace changed while it was being copied. Retry after saving your work."}));
  TRYV(workspace_unity_version_read(staging.path()));

  TRYV(operation_commit_begin(operation));
  TRYV(workspace_publish(staging.path(), resolved));
  staging.keep();

  ImportResult imported = TRY(workspace_import(store, {resolved.string()}));
  if (!imported.failed.empty())
    return std::unexpected(error_new("copy_library", "The files were copied to " + path_display(resolved) +
                                                                   ", but could not be added to your library: " +
                                                                   imported.failed.front().message));
  return resolved;
}

}  // namespace quenlow
