// Turning a reviewed plan into files: inside a workspace transaction for a
// package apply (stage, prepare, re-check, commit with the library record),
// or straight into a staged copy of a workspace for a migration.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "dispatch/operation_monitor.hpp"
#include "records/project_record.hpp"
#include "resolver/review_plan.hpp"
#include "store/store.hpp"
#include "transactions/journal.hpp"

namespace quenlow {

// What package_apply_run hands to the staging: the open transaction, the
// content paths it checked, and the workspace record as it read it.
struct PackageApplyContext {
  const ReviewPlan& plan;
  OperationEntry& operation;
  Store& store;
  Transaction& transaction;
  std::filesystem::path workspace;
  std::vector<std::string> content_paths;
  ProjectRecord record;
};

// Stages every package to install and both manifests in the transaction,
// prepares its entries, checks the workspace against the plan once more and
// commits (the library's "package-apply" activity closes the commit). The
// transaction folder is left for the caller, whose clean-up reads the
// journal state. Errors: "cancelled", "review_package", "manifest_write",
// "review_stale", and those of the fetch, the transaction steps, the
// readiness check and the fingerprints.
Result<void> package_plan_stage_commit(PackageApplyContext& context);

// The same result written straight into the staged copy of a workspace at
// `root`: no lock, no transaction, no re-check, no library record. Reports
// phase "packages". Errors: "cancelled", "review_package", "staged_manifest",
// "unsafe_path", "workspace_symlink", "filesystem" ("replace staged package",
// "remove staged legacy asset"), and those of the fetch and file_write_atomic.
Result<void> package_plan_stage_copy(Store& store, const ReviewPlan& plan, const std::filesystem::path& root,
                                     OperationEntry& operation);

// The plan's three fingerprints against the workspace as it is now: the
// workspace fingerprint, the content paths (an empty contentFingerprint never
// matches) and the legacy assets. A difference is "review_stale" with
// `stale_message`; the computations' own errors pass up.
Result<void> plan_fingerprints_check(const ReviewPlan& plan, const std::filesystem::path& workspace,
                                     const std::vector<std::string>& content_paths, std::string_view stale_message);

// The serialised new Packages/vpm-manifest.json of a plan (pretty). The error
// carries the given code.
Result<std::string> plan_vpm_manifest_text(const ReviewPlan& plan, std::string_view code);

}  // namespace quenlow
