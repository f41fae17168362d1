// ReviewPlan: the stored, resolved answer to "what would applying this
// workspace's basket do". Written pretty into reviews/<id>.json and compact
// into command answers; both forms keep the field order below.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/package_manifest.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "resolver/package_change.hpp"
#include "resolver/package_request.hpp"

namespace quenlow {

struct ReviewPlan {
  std::string id;           // v4 UUID, also the plan file's name
  std::string projectId;
  std::string projectPath;  // the workspace folder at review time
  std::string createdAt;
  std::string fingerprint;  // workspace_fingerprint_compute at review time
  std::vector<PackageRequest> requests;
  std::vector<PackageChange> changes;
  std::map<std::string, Candidate> selected;       // every package the workspace holds afterwards
  std::map<std::string, std::string> dependencies;  // direct dependencies afterwards: id -> range
  std::vector<std::string> superseded;              // ids selected packages replace, sorted
  std::vector<std::string> warnings;
  json::Value manifest;       // Packages/vpm-manifest.json as read, before any change
  json::Value unityManifest;  // Packages/manifest.json as the apply writes it
  std::vector<std::string> legacyAssets;  // workspace-relative paths the apply removes
  std::string legacyFingerprint;
  bool manifestChanges = false;
  // Over "Packages/<id>" of every change, then the legacy assets. Plans
  // written before it existed read it as empty, which the apply refuses.
  std::string contentFingerprint;

  static constexpr std::array<std::string_view, 16> json_required{
      "id",           "projectId", "projectPath", "createdAt", "fingerprint",   "requests",
      "changes",      "selected",  "dependencies", "superseded", "warnings",     "manifest",
      "unityManifest", "legacyAssets", "legacyFingerprint", "manifestChanges"};
  static constexpr std::size_t json_array_min = 16;
  static constexpr bool json_array_fewer_elements = true;
  QUENLOW_JSON(ReviewPlan, Missing::Default, Unknown::Ignore, id, projectId, projectPath, createdAt, fingerprint,
               requests, changes, selected, dependencies, superseded, warnings, manifest, unityManifest,
               legacyAssets, legacyFingerprint, manifestChanges, contentFingerprint)
};

// Pretty (two-space indent, no line break at the end), as stored in plan files.
std::string review_plan_serialize_pretty(const ReviewPlan& plan);
// Compact, as answered to the front end.
std::string review_plan_serialize_compact(const ReviewPlan& plan);
// From a generic value (a plan file read with metadata_json_read). The error
// ("serialization") carries the record reader's text.
Result<ReviewPlan> review_plan_from_value(const json::Value& value);

// "Packages/<id>" of every change, removals included, in change order.
std::vector<std::string> package_folder_paths(const std::vector<PackageChange>& changes);

}  // namespace quenlow
