/*
 * Carries out a reviewed plan in one of two ways, both walking plan.changes in order, fetching
 * each package that is not being removed and writing the two manifests after the last fetch.
 * package_plan_stage_commit writes to paths handed out by the transaction and compares the
 * workspace with the plan again before it commits. package_plan_stage_copy deletes and writes
 * directly below the given root, so package and legacy asset paths are sanitised and checked for
 * links before anything there is deleted.
 */
#include "packages/package_stage.hpp"

#include <sys/stat.h>

#include "editors/workspace_unity_lock.hpp"
#include "files/file_helpers.hpp"
#include "packages/library_package_apply_record.hpp"
#include "packages/package_fetch.hpp"
#include "platform/fs.hpp"
#include "platform/fs_tree.hpp"
#include "resolver/legacy_assets.hpp"
#include "resolver/vpm_manifest.hpp"
#include "resolver/workspace_fingerprint.hpp"
#include "transactions/transaction.hpp"
#include "transactions/workspace_path_link_check.hpp"

namespace quenlow {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVpmManifest = "Packages/vpm-manifest.json";
constexpr std::string_view kUnityManifest = "Packages/manifest.json";
constexpr std::string_view kStaleDuringStaging = "The workspace changed during staging. Review again; nothing was installed.";

// Any other action string counts as an install and needs an entry in plan.selected.
bool is_removal(const PackageChange& change) { return change.action == "remove"; }

// The pointer refers into plan.selected, so it is valid while the plan lives and that entry stays
// in place.
Result<const Candidate*> selected_candidate(const ReviewPlan& plan, const PackageChange& change) {
  auto found = plan.selected.find(change.id);
  if (found == plan.selected.end())
    return std::unexpected(error_new("review_package", "A selected package is missing from the review."));
  return &found->second;
}

// Turns an exception from the serialiser into an error with the caller's code, so the staging
// functions can pass it up like their other failures.
Result<std::string> pretty_text(const json::Value& value, std::string_view code) {
  try {
    return json::to_json_pretty(value);
  } catch (const std::exception& error) {
    return std::unexpected(error_new(code, error.what()));
  }
}

// Removes whatever stands at `path` (a folder with its tree); nothing there is fine.
Result<void> entry_remove(const fs::path& path, std::string_view action) {
  // The entry is read without following links, so a link whose target is gone still counts as
  // present and is removed.
  auto entry = path_entry_read(path);
  if (!entry) {
    if (entry.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(error_from_io(action, path, entry.error()));
  }
  if (std::error_code ec = path_tree_remove(path)) return std::unexpected(error_from_io(action, path, ec));
  return {};
}

}  // namespace

Result<std::string> plan_vpm_manifest_text(const ReviewPlan& plan, std::string_view code) {
  VpmProjectManifest manifest = TRY(vpm_manifest_build(plan.manifest, plan.dependencies, plan.selected));
  return pretty_text(manifest, code);
}

// Stops at the first difference, so a changed workspace fingerprint is reported before the content
// paths or legacy assets are read.
Result<void> plan_fingerprints_check(const ReviewPlan& plan, const fs::path& workspace,
                                     const std::vector<std::string>& content_paths, std::string_view stale_message) {
  auto stale = [&] { return std::unexpected(error_new("review_stale", stale_message)); };
  if (TRY(workspace_fingerprint_compute(workspace)) != plan.fingerprint) return stale();
  if (plan.contentFingerprint.empty()) return stale();
  if (TRY(legacy_assets_fingerprint(workspace, content_paths)) != plan.contentFingerprint) return stale();
  if (TRY(legacy_assets_fingerprint(workspace, plan.legacyAssets)) != plan.legacyFingerprint) return stale();
  return {};
}

Result<void> package_plan_stage_commit(PackageApplyContext& context) {
  const ReviewPlan& plan = context.plan;
  OperationEntry& operation = context.operation;
  const uint64_t total = plan.changes.size();
  for (uint64_t i = 0; i < total; ++i) {
    const PackageChange& change = plan.changes[i];
    if (operation_cancel_requested(operation)) return std::unexpected(error_cancelled());
    // The index counts finished changes: a plan with three changes reports 0, 1 and 2 of 3 here,
    // never 3 of 3.
    TRYV(operation_progress_set(operation, "staging", i, total, 0, "Preparing " + change.id));
    // A removal has no files to stage; the entry list below is built from the whole change list
    // instead.
    if (is_removal(change)) continue;
    const Candidate* candidate = TRY(selected_candidate(plan, change));
    fs::path staged = TRY(transaction_staged_path(context.transaction, "Packages/" + change.id));
    TRYV(package_fetch_stage(context.store, *candidate, staged, operation));
  }

  std::string vpm = TRY(plan_vpm_manifest_text(plan, "manifest_write"));
  TRYV(file_write_atomic(TRY(transaction_staged_path(context.transaction, kVpmManifest)), vpm));
  std::string unity = TRY(pretty_text(plan.unityManifest, "manifest_write"));
  TRYV(file_write_atomic(TRY(transaction_staged_path(context.transaction, kUnityManifest)), unity));

  // The transaction is told about paths beyond those staged above: legacy assets are listed
  // although nothing was staged for them.
  std::vector<std::string> entries = package_folder_paths(plan.changes);
  entries.insert(entries.end(), plan.legacyAssets.begin(), plan.legacyAssets.end());
  entries.emplace_back(kVpmManifest);
  entries.emplace_back(kUnityManifest);
  TRYV(transaction_prepare(context.transaction, entries));

  // Fetching can take long, so cancellation, readiness and fingerprints are looked at again here.
  // An error from any of them returns before the commit is started.
  if (operation_cancel_requested(operation)) return std::unexpected(error_cancelled());
  TRYV(workspace_ready_check(context.workspace));
  TRYV(plan_fingerprints_check(plan, context.workspace, context.content_paths, kStaleDuringStaging));

  return transaction_commit_packages(context.transaction, operation, context.store, plan.projectId, plan.changes,
                                     context.record);
}

// Changes are applied in place, one after the other. A failure or cancellation midway leaves the
// root with the earlier changes made and nothing rolled back, so the caller must treat the copy as
// incomplete.
Result<void> package_plan_stage_copy(Store& store, const ReviewPlan& plan, const fs::path& root, OperationEntry& operation) {
  const uint64_t total = plan.changes.size();
  for (uint64_t i = 0; i < total; ++i) {
    const PackageChange& change = plan.changes[i];
    if (operation_cancel_requested(operation)) return std::unexpected(error_cancelled());
    TRYV(operation_progress_set(operation, "packages", i, total, 0, "Preparing " + change.id));
    // Both checks come before the removal because the id becomes part of a path that is deleted
    // and then filled again.
    fs::path safe = TRY(relative_path_sanitize("Packages/" + change.id));
    TRYV(workspace_path_link_check(root, safe));
    // For a removal this is the whole job. For an update it keeps files that exist just in the old
    // version from surviving beside the new ones.
    TRYV(entry_remove(root / safe, "replace staged package"));
    if (is_removal(change)) continue;
    const Candidate* candidate = TRY(selected_candidate(plan, change));
    TRYV(package_fetch_stage(store, *candidate, root / safe, operation));
  }
  for (const std::string& asset : plan.legacyAssets) {
    fs::path safe = TRY(relative_path_sanitize(asset));
    TRYV(workspace_path_link_check(root, safe));
    TRYV(entry_remove(root / safe, "remove staged legacy asset"));
  }
  // Written last, so a failed fetch or asset removal returns before either manifest in the copy is
  // replaced.
  std::string vpm = TRY(plan_vpm_manifest_text(plan, "staged_manifest"));
  TRYV(file_write_atomic(root / kVpmManifest, vpm));
  std::string unity = TRY(pretty_text(plan.unityManifest, "staged_manifest"));
  TRYV(file_write_atomic(root / kUnityManifest, unity));
  return {};
}

}  // namespace quenlow
