/*
 * Applies a reviewed choice to an interrupted transaction while holding the workspace lock. It
 * rebuilds the review, compares its fingerprint with the one the caller passed, and then writes
 * rescue.json and the journal, performs the steps and moves the transaction folder into the
 * history. Progress lives on disk: a step first renames files and is then marked done in
 * rescue.json, so a later run can tell what is left. The library change comes last, when the files
 * are settled.
 */
#include "recovery/recovery_apply.hpp"

#include <sys/stat.h>

#include "core/ids.hpp"
#include "core/text.hpp"
#include "editors/unity_version.hpp"
#include "editors/workspace_unity_lock.hpp"
#include "files/file_helpers.hpp"
#include "files/workspace_publish.hpp"
#include "platform/fs.hpp"
#include "platform/fs_tree.hpp"
#include "recovery/recovery_review.hpp"
#include "store/activity.hpp"
#include "transactions/journal.hpp"
#include "transactions/workspace_lock.hpp"
#include "transactions/workspace_path_link_check.hpp"

namespace quenlow {

namespace fs = std::filesystem;

namespace {

// Creates the folders above the path but not the path itself, because the rename that follows
// supplies the last component. Folders that already exist are no error.
Result<void> parents_create(const fs::path& path, std::string_view what) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec)
    return std::unexpected(error_new(
        "filesystem", "Could not create " + std::string(what) + " " + path_display(path.parent_path()) + ": " + os_error_text(ec)));
  return {};
}

// One rename that never replaces, made durable before the step is marked done.
Result<void> move_durable(const fs::path& from, const fs::path& to) {
  // The rename may cross folders, so both parents are synced: one has lost the name, the other has
  // gained it. A failed sync is not reported, as the move has already happened by then.
  TRYV(workspace_publish(from, to));
  (void)folder_sync(from.parent_path());
  (void)folder_sync(to.parent_path());
  return {};
}

// Both forms of the transaction folder are kept because the link checks take a path relative to
// the workspace, while the renames and rescue_write need the full one.
struct ApplyContext {
  fs::path workspace;
  fs::path folder;           // the transaction folder
  fs::path folder_relative;  // the same, relative to the workspace
};

// Moves the current file aside and, for a restore, brings the saved copy back; a remove step is
// the first half alone. Each half looks at the disk first, so the step can run again after a stop
// between the two renames: the current path is then absent and just the second half is left to do.
Result<void> step_perform(const ApplyContext& at, const RescueStep& step) {
  const fs::path safe = TRY(relative_path_sanitize(step.relative));
  const fs::path current = at.workspace / safe;
  const fs::path saved_relative = at.folder_relative / "before" / safe;
  const fs::path saved = at.workspace / saved_relative;
  if (step.action == StepAction::restore && !path_present(saved)) {
    // Cut off right after the saved copy went back: it is in place already.
    FileState state = TRY(recovery_path_state(current));
    // The hash was taken from the saved copy, so equality shows that an earlier run got past its
    // second rename and that only the done mark is missing.
    if (state.hash == step.previousHash) return {};
  }
  TRYV(workspace_path_link_check(at.workspace, safe));
  if (path_present(current)) {
    // Each move gets a folder named by a new id, so a repeated step does not meet what an earlier
    // run put aside. The path below it is kept: "Assets/a.txt" ends up under rescued-current, the
    // id, then Assets/a.txt.
    const fs::path aside_relative = at.folder_relative / "rescued-current" / id_generate() / safe;
    TRYV(workspace_path_link_check(at.workspace, aside_relative));
    const fs::path aside = at.workspace / aside_relative;
    TRYV(parents_create(aside, "retained current folder"));
    TRYV(move_durable(current, aside));
  }
  if (step.action == StepAction::restore) {
    TRYV(workspace_path_link_check(at.workspace, saved_relative));
    // When nothing stood at the current path, its parent folders may be missing too, and the
    // rename would fail without them.
    TRYV(parents_create(current, "restored folder"));
    TRYV(move_durable(saved, current));
  }
  return {};
}

// The order is perform, mark done, write rescue.json, report. A stop before the write repeats the
// step, which step_perform copes with; marking it first could skip a move that never took place.
Result<void> steps_perform(const ApplyContext& at, Rescue& rescue, OperationEntry& operation) {
  const std::size_t total = rescue.steps.size();
  for (std::size_t i = 0; i < total; ++i) {
    RescueStep& step = rescue.steps[i];
    // Steps finished by an earlier run are skipped but still count: with the first 2 of 5 done,
    // the next report says 3 of 5.
    if (step.done) continue;
    TRYV(step_perform(at, step));
    step.done = true;
    TRYV(rescue_write(at.folder, rescue));
    TRYV(operation_progress_set(operation, "restoring", i + 1, total, 0,
                                "Restoring reviewed paths and retaining current files"));
  }
  return {};
}

// Keeps a pin only to an editor of the workspace's exact version (and
// revision, when both are known).
bool pin_matches(const Library& library, const std::string& editor_id, const Result<WorkspaceUnityVersion>& unity) {
  // With the workspace's own version unreadable, no match can be shown and the pin is dropped.
  if (!unity) return false;
  const std::string version = unity_version_text(unity->version);
  for (const Editor& editor : library.editors) {
    if (editor.id != editor_id) continue;
    if (editor.version != version) return false;
    // Two known revisions must agree, letter case aside; if either is unknown, the equal version
    // is enough.
    if (unity->revision && editor.revision) return ascii_lower(*unity->revision) == ascii_lower(*editor.revision);
    return true;
  }
  // The pinned id belongs to no editor in the library.
  return false;
}

}  // namespace

// Reads the Unity version and builds the message before library_update, which keeps file access
// out of the change callback. If the workspace has left the library meanwhile, no record is
// touched but the activity entry is still added.
Result<void> recovery_library_record(Store& store, std::string_view project_id, const fs::path& workspace,
                                     RecoveryAction action, std::string_view name, const fs::path& history) {
  const auto unity = workspace_unity_version_read(workspace);
  const std::string message = (action == RecoveryAction::restore ? "Restored saved changes for " : "Kept the current workspace for ") +
                              std::string(name) + ". Retained files: " + path_display(history);
  return library_update(store, [&](Library& library) -> Result<void> {
    for (ProjectRecord& record : library.projects) {
      if (record.id != project_id) continue;
      if (record.editorId && !pin_matches(library, *record.editorId, unity)) record.editorId.reset();
      break;
    }
    activity_add(library, "workspace-recovery", message, std::string(project_id));
    return {};
  });
}

Result<fs::path> recovery_apply_run(Store& store, std::string_view project_id, std::string_view id,
                                    std::string_view fingerprint, RecoveryAction action, OperationEntry& operation) {
  const ProjectRecord record = TRY(recovery_project_find(store, project_id));
  const fs::path workspace(record.path);
  // Taken before the review is rebuilt and held until the function returns, so the fingerprint
  // check and the moves happen under the same lock.
  WorkspaceLock lock = TRY(workspace_lock_acquire(workspace));
  TRYV(workspace_unity_lock_check(workspace));

  const fs::path folder = workspace / kTransactionsFolder / std::string(id);
  // A folder whose journal cannot be read goes on: keeping the current
  // workspace is the way past it.
  if (auto loaded = journal_load(workspace, id); !loaded && !recovery_folder_present(workspace, id))
    return std::unexpected(loaded.error());
  // Set before the review and the moves, so the operation already points at the folder if a later
  // step fails.
  TRYV(operation_recovery_path_set(operation, folder));
  TRYV(operation_progress_set(operation, "reviewing", 0, 0, 0, "Checking the reviewed recovery files"));
  // The one cancel test in this function; it comes before the review hashes the files.
  if (operation_cancel_requested(operation)) return std::unexpected(error_cancelled());

  // Filled by recovery_review_load when the journal can be read. Left empty, it skips the
  // rewriting and the steps below, and the folder is just moved.
  std::optional<Transaction> transaction;
  RecoveryReview review = TRY(recovery_review_load(record, id, transaction));
  // The fingerprint also covers the journal and rescue.json. Once an apply has written those, the
  // old fingerprint no longer fits, and resuming takes a new review.
  if (review.fingerprint != fingerprint)
    return std::unexpected(
        error_new("recovery_stale", "Files changed after this recovery review. Review again before applying it."));
  // Keeping the current files is not held to this: it also works for blocked steps and unreadable
  // journals.
  if (action == RecoveryAction::restore && !review.canRestore)
    return std::unexpected(error_new("recovery_action", "This journal has no pending file restoration that can be applied."));
  // The steps carry the done flags of an earlier run, so finished moves are not repeated. They are
  // moved out of the review, whose list must not be read after this line.
  Rescue rescue{kRescueVersion, action, timestamp_now(), std::move(review.steps)};
  TRYV(operation_commit_begin(operation));

  // A folder without a readable journal is moved as it is: nothing in it is
  // rewritten.
  if (transaction) {
    // Written before the journal changes state, so a journal marked as recovering already has its
    // step list beside it.
    TRYV(rescue_write(folder, rescue));
    transaction->journal.state = action == RecoveryAction::restore ? journal_state::recovering : journal_state::kept_current;
    TRYV(journal_write(*transaction));
    if (action == RecoveryAction::restore) {
      const ApplyContext at{workspace, folder, fs::path(kTransactionsFolder) / std::string(id)};
      TRYV(steps_perform(at, rescue, operation));
      // state_restorable does not include this state, so a later review cannot offer the same
      // restore twice.
      transaction->journal.state = journal_state::recovered;
      TRYV(journal_write(*transaction));
    }
  }

  const fs::path history = recovery_history_folder(workspace, id);
  TRYV(workspace_path_link_check(workspace, fs::path(kStateFolder) / "recoveries" / std::string(id)));
  TRYV(parents_create(history, "recovery history"));
  // One rename carries everything along, including the files set aside under rescued-current, and
  // takes the folder out of the place that the recovery list scans.
  TRYV(move_durable(folder, history));

  (void)operation_kept_set(operation, history,
                           action == RecoveryAction::restore
                               ? "Files restored. The files they replaced are kept in " + path_display(history) + "."
                               : "Current files kept. The interrupted change's staged files are kept in " +
                                     path_display(history) + ".");
  // The file work is complete here, so a library failure gets its own code and a message that says
  // where the files are.
  if (auto recorded = recovery_library_record(store, project_id, workspace, action, record.name, history); !recorded)
    return std::unexpected(error_new("recovery_history", "The file recovery finished and its files are retained at " +
                                                                       path_display(history) +
                                                                       ". Library history could not be saved: " +
                                                                       recorded.error().message));
  return history;
}

}  // namespace quenlow
