// Stored review plans built by hand from a workspace as it stands, the way a
// review would store them, for the apply tests.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/ids.hpp"
#include "files/file_helpers.hpp"
#include "packages/basket.hpp"
#include "resolver/vpm_manifest.hpp"
#include "files/metadata_read.hpp"
#include "resolver/legacy_assets.hpp"
#include "resolver/review_plan.hpp"
#include "resolver/workspace_fingerprint.hpp"

namespace quenlow::test {

// The fingerprints are taken from the workspace at the time of the call, so set its files up first
// and change them afterwards only to make the plan stale. Each value() throws when its step fails.
inline ReviewPlan review_store(Store& store, const std::string& project_id, const std::filesystem::path& workspace,
                               std::vector<PackageChange> changes, std::map<std::string, Candidate> selected,
                               std::map<std::string, std::string> dependencies, std::vector<PackageRequest> requests,
                               std::vector<std::string> legacy = {}) {
  ReviewPlan plan;
  plan.id = id_generate();
  plan.projectId = project_id;
  plan.projectPath = workspace.string();
  plan.createdAt = "2026-12-14T00:00:00+00:00";
  plan.fingerprint = workspace_fingerprint_compute(workspace).value();
  plan.requests = std::move(requests);
  plan.changes = std::move(changes);
  plan.selected = std::move(selected);
  plan.dependencies = std::move(dependencies);
  plan.manifest = vpm_manifest_read(workspace).value();
  // This is a fixed text, not the workspace's own file; installed_reset in
  // package_zip_strict_test.cpp writes the same text to Packages/manifest.json.
  plan.unityManifest = metadata_json_parse(R"({"dependencies":{}})", "manifest.json").value();
  plan.legacyAssets = std::move(legacy);
  plan.legacyFingerprint = legacy_assets_fingerprint(workspace, plan.legacyAssets).value();
  // The content fingerprint covers the folders of the changed packages followed by the legacy
  // assets. It reads both lists from the plan, because the parameters have been moved from by now.
  std::vector<std::string> content = package_folder_paths(plan.changes);
  content.insert(content.end(), plan.legacyAssets.begin(), plan.legacyAssets.end());
  plan.contentFingerprint = legacy_assets_fingerprint(workspace, content).value();
  // The file is named after the plan's id, the only handle a test passes on to package_apply_run.
  // Failures throw because gtest's ASSERT macros cannot be used in a function that returns a
  // value.
  if (!file_write_atomic(store.path / "reviews" / (plan.id + ".json"), review_plan_serialize_pretty(plan)))
    throw std::runtime_error("review file");
  if (!basket_write(store, project_id, plan.requests)) throw std::runtime_error("basket");
  return plan;
}

}  // namespace quenlow::test
