/*
 * Carries a reviewed plan through to a committed change of the workspace. The plan and library
 * record are read first, then the workspace lock is taken, and the checks that depend on the files
 * run under it. Once a transaction is open, its outcome goes to transaction_finish whether staging
 * worked or not, and only a success goes on to the clean-up.
 */
#include "packages/package_apply.hpp"

#include <unistd.h>

#include "editors/workspace_unity_lock.hpp"
#include "packages/basket.hpp"
#include "packages/package_stage.hpp"
#include "resolver/review_plan_files.hpp"
#include "store/workspace_find.hpp"
#include "transactions/pending_check.hpp"
#include "transactions/transaction.hpp"
#include "transactions/workspace_lock.hpp"

namespace quenlow {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStaleBeforeApply = "The workspace changed after this review. Review your basket again.";

AppError project_missing() { return error_new("project_missing", "That workspace is no longer in the library."); }

// The clean-up after a commit: none of it can undo the installed packages,
// so a failure here leaves the run a success.
void after_commit(Store& store, const ReviewPlan& plan) {
  (void)::unlink((store.path / "reviews" / (plan.id + ".json")).c_str());
  // The lock covers the read, the comparison and the write, so no basket_write can slip in
  // between. It is not re-entrant, hence the basket_file functions.
  auto guard = basket_lock_acquire();
  if (!guard) return;
  auto basket = basket_file_read(store, plan.projectId);
  if (!basket) return;
  // Compared as text, order included. If the plan held package A and the user has since added B,
  // the texts differ and the basket stays.
  if (basket_serialize_compact(*basket) == basket_serialize_compact(plan.requests))
    (void)basket_file_write(store, plan.projectId, {});
}

}  // namespace

Result<void> package_apply_run(Store& store, const std::string& plan_id, OperationEntry& operation) {
  ReviewPlan plan = TRY(review_plan_read(store, plan_id));
  TRYV(package_workspace_find(store, plan.projectId));
  Library library = TRY(library_load(store));
  ProjectRecord record = *TRY(workspace_find(library, plan.projectId, project_missing()));
  if (record.path != plan.projectPath)
    return std::unexpected(error_new("review_project", "The workspace path changed. Prepare a new review."));
  const fs::path workspace(record.path);

  std::vector<std::string> content_paths = package_folder_paths(plan.changes);
  content_paths.insert(content_paths.end(), plan.legacyAssets.begin(), plan.legacyAssets.end());

  WorkspaceLock lock = TRY(workspace_lock_acquire(workspace));
  // Folders a killed apply left before its commit hold nothing of the
  // workspace; under the lock no running change owns them.
  transaction_unstarted_sweep(workspace);
  TRYV(transaction_pending_check(workspace));
  TRYV(workspace_ready_check(workspace));
  // Done under the lock and before the transaction opens, so a stale review ends with no
  // transaction folder to clear.
  TRYV(plan_fingerprints_check(plan, workspace, content_paths, kStaleBeforeApply));

  Transaction transaction = TRY(transaction_begin(workspace));
  // From here to transaction_finish a failure is kept in outcome instead of being returned,
  // because an early return would leave the open transaction unfinished.
  Result<void> outcome = operation_recovery_path_set(operation, transaction.folder);
  if (outcome) {
    PackageApplyContext context{plan, operation, store, transaction, workspace, content_paths, record};
    outcome = package_plan_stage_commit(context);
  }
  transaction_finish(transaction, operation, outcome);
  if (!outcome) return outcome;

  after_commit(store, plan);
  return {};
}

}  // namespace quenlow
