// The reviewed plan of a migration: every precondition in a fixed order, the
// package review for the target editor's Unity, and the fingerprint that
// binds the options, the editor, the content and the review.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "migrations/migration_options.hpp"
#include "records/editor_record.hpp"
#include "records/project_record.hpp"
#include "resolver/package_change.hpp"
#include "resolver/package_request.hpp"
#include "resolver/review_plan.hpp"
#include "store/store.hpp"

namespace quenlow {

inline constexpr std::string_view kVrchatEditorVersion = "2022.3.22f1";

struct PreparedMigration {
  ProjectRecord project;
  Editor editor;
  ReviewPlan review;
  std::string kind;
  std::string content;  // workspace content fingerprint at planning
  std::string fingerprint;
};

// The answer of migration_preview.
struct MigrationPlan {
  std::string projectId;
  std::string projectName;
  std::string fromEditor;
  std::string toEditor;
  std::string kind;
  std::string mode;
  std::string destination;
  std::vector<PackageChange> changes;
  std::vector<std::string> legacyAssets;
  std::vector<std::string> warnings;
  std::string fingerprint;
  bool checkpointFirst = false;
  QUENLOW_JSON(MigrationPlan, Missing::RequireNonOptional, Unknown::Ignore, projectId, projectName, fromEditor, toEditor,
               kind, mode, destination, changes, legacyAssets, warnings, fingerprint, checkpointFirst)
};

// Reads only. Errors, in the order tested: "migration_mode",
// "project_missing", "editor_missing", readiness, Unity version reads,
// "editor_version", "editor_downgrade", "legacy_conversion", "legacy_kind",
// "legacy_sdk", "vrchat_editor", "migration_destination", unsafe_path,
// content fingerprint and review errors, "migration_changed", "migration_review".
Result<PreparedMigration> migration_plan_build(Store& store, const MigrationOptions& options);
Result<MigrationPlan> migration_preview_build(Store& store, const MigrationOptions& options);

// One "install" request with the range "*" per package name: the manifest's
// dependencies when updating, the VRChat packages of the kind when converting.
Result<std::vector<PackageRequest>> migration_requests_build(const std::filesystem::path& workspace, const std::string& kind,
                                                             bool update_packages, bool convert_legacy);

}  // namespace quenlow
