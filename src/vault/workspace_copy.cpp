/*
 * Makes an independent copy of a library workspace: it copies into a staging folder, checks the
 * result there, renames it to the destination and imports it. workspace_copy_run drives the other
 * functions and holds the source's workspace lock throughout. Up to the rename a failure returns
 * without a published folder; after it the copy stays on disk even if the import fails.
 */
#include "vault/workspace_copy.hpp"

#include "editors/workspace_unity_lock.hpp"
#include "files/workspace_destination.hpp"
#include "files/file_copy.hpp"
#include "files/file_helpers.hpp"
#include "files/workspace_publish.hpp"
#include "editors/unity_version.hpp"
#include "projects/workspace_import.hpp"
#include "transactions/pending_check.hpp"
#include "transactions/workspace_lock.hpp"

namespace quenlow {

namespace {

// The walk is the one a checkpoint makes; its refusals name what is made here.
AppError copy_refusal(AppError error) {
  // Must stay equal to the prefix the file walk writes. The comparison guards the substr, which
  // keeps the path after the prefix and puts it behind the new wording.
  constexpr std::string_view link_text = "A checkpoint cannot include symbolic links: ";
  if (error.code == "vault_size")
    error.message = "This workspace contains too many files for one copy.";
  else if (error.code == "vault_special_file")
    error.message = "Special files cannot be included in a copy.";
  else if (error.code == "vault_symlink" && error.message.starts_with(link_text))
    error.message = "A copy cannot include symbolic links: " + error.message.substr(link_text.size());
  // Only the message is reworded: the code stays as it was, and errors with other codes pass
  // through untouched.
  return error;
}

// Both listings of a copy come through here, so a refusal reads the same whether the first or the
// second one meets it.
Result<std::vector<WorkspaceFile>> copy_list(const std::filesystem::path& source, const BackupSwitches& switches,
                                             OperationEntry& operation) {
  auto listed = workspace_files_list(source, switches, operation);
  if (!listed) return std::unexpected(copy_refusal(std::move(listed.error())));
  return listed;
}

}  // namespace

Result<void> workspace_files_copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                                  const BackupSwitches& switches, OperationEntry& operation,
                                  const FilesCopyChanged& changed) {
  // This listing decides what is copied and is also the reference for the comparison at the end,
  // so it has to be taken before the first file is read.
  std::vector<WorkspaceFile> listed = TRY(copy_list(source, switches, operation));
  TRYV(file_list_copy(
      listed, destination, [&] { return operation_cancel_requested(operation); },
      [&](std::uint64_t done, std::uint64_t total, std::uint64_t bytes, std::string_view relative) {
        return operation_progress_set(operation, "copying", done, total, bytes, "Copying " + std::string(relative));
      }));
  // Listed again with the same switches, since other switches would select other files and look
  // like a change. The comparison comes after the last file is copied, so that it covers the whole
  // time of copying.
  std::vector<WorkspaceFile> again = TRY(copy_list(source, switches, operation));
  if (!file_lists_equal(listed, again)) return std::unexpected(error_new(changed.code, changed.message));
  return ok();
}

Result<void> workspace_publish_recorded(const std::filesystem::path& staged, const std::filesystem::path& destination,
                                        OperationEntry& operation) {
  // Taken back after a failed save of the name as well: the name stays in
  // memory then, and the failed record would offer a folder never made.
  auto published = operation_result_path_set(operation, destination);
  // The rename runs only once the name is recorded. The other order would leave a moment in which
  // a folder exists that no record names.
  if (published) published = workspace_publish(staged, destination);
  // The outcome of taking the name back is dropped on purpose, so the caller gets the first error
  // and not one from the cleanup.
  if (!published) (void)operation_result_path_set(operation, std::nullopt);
  return published;
}

Result<std::filesystem::path> workspace_copy_run(Store& store, std::string_view project_id, std::string_view destination,
                                                 OperationEntry& operation) {
  Library library = TRY(library_load(store));
  // The pointer leads into library, which therefore has to outlive its use; the path is copied out
  // on the next statement.
  const ProjectRecord* project =
      TRY(library_workspace_find(library, project_id, "That workspace is no longer in your library."));
  const std::filesystem::path source = project->path;

  // Taken before the pending and readiness checks, so that what they find is judged under the
  // lock. It is held until the function returns, import included.
  WorkspaceLock workspace_lock = TRY(workspace_lock_acquire(source));
  TRYV(transaction_pending_check(source));
  TRYV(workspace_ready_check(source));

  std::filesystem::path resolved = TRY(workspace_destination_resolve(destination, source));
  // Created in the destination's own parent folder, so the later publish can be a plain rename
  // within one directory.
  StagingFolder staging = TRY(StagingFolder::create(resolved.parent_path(), ".quenlow-copy-", "stage workspace copy"));
  // Packages and .git always; what Unity regenerates never.
  const BackupSwitches switches{false, false, true};
  TRYV(workspace_files_copy(source, staging.path(), switches, operation,
                            {"workspace_changed",
                             "The workspace changed while it was being copied. Retry after saving your work."}));
  // Reads the version from the staged copy, not from the source, and discards the value: only a
  // failure matters here, and it stops the copy before anything is published.
  TRYV(workspace_unity_version_read(staging.path()));

  // Comes after the long copying and the checks, and directly before the first step that is
  // visible outside the staging folder.
  TRYV(operation_commit_begin(operation));
  TRYV(workspace_publish_recorded(staging.path(), resolved, operation));
  // Reached only when the publish succeeded; every earlier error return leaves without this call.
  staging.keep();

  ImportResult imported = TRY(workspace_import(store, {resolved.string()}));
  // The import call can succeed while the single path given to it failed. The error then names the
  // folder, because the copy is complete and is not removed.
  if (!imported.failed.empty())
    return std::unexpected(error_new("copy_library", "The files were copied to " + path_display(resolved) +
                                                                   ", but could not be added to your library: " +
                                                                   imported.failed.front().message));
  return resolved;
}

}  // namespace quenlow
