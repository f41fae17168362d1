/*
 * Turns migration options into a checked plan and condenses it into a fingerprint.
 * migration_plan_build stops at the first failed check, takes the legacy layout and content digest
 * from the workspace probes, and has the resolver review the packages. migration_preview_build
 * reduces the result to what the user is shown. migration_apply_run builds the plan anew and
 * compares fingerprints, so whatever an approval must cover has to enter the bound value.
 */
#include "migrations/migration_plan.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <set>

#include "core/path_within.hpp"
#include "core/text.hpp"
#include "editors/workspace_unity_lock.hpp"
#include "files/file_helpers.hpp"
#include "migrations/legacy_sdk.hpp"
#include "platform/fs.hpp"
#include "files/metadata_read.hpp"
#include "editors/unity_version.hpp"
#include "projects/workspace_inspect.hpp"
#include "resolver/legacy_assets.hpp"
#include "resolver/review_plan_build.hpp"

namespace quenlow {

namespace {

AppError legacy_conversion_error() {
  return error_new("legacy_conversion", "Include legacy SDK conversion when upgrading this legacy workspace.");
}

// Settles the kind from the detected layout and the user's choice. Detected "ambiguous" with
// convertLegacy and legacyKind "world" gives "world"; for a detected "avatar" the legacyKind is
// not consulted, so "world" there still gives "avatar".
Result<std::string> migration_kind(const std::string& detected, const MigrationOptions& options,
                                   const std::string& inspected_kind) {
  if (detected == "none") {
    if (options.convertLegacy)
      return std::unexpected(error_new("legacy_sdk", "No supported legacy SDK3 installation was found in this workspace."));
    return inspected_kind;
  }
  // Tested before the individual layouts, so an unsupported SDK folder without convertLegacy
  // yields "legacy_conversion", and "legacy_sdk" only once conversion is requested.
  if (!options.convertLegacy) return std::unexpected(legacy_conversion_error());
  if (detected == "avatar" || detected == "world") return detected;
  if (detected == "ambiguous") {
    if (options.legacyKind && (*options.legacyKind == "world" || *options.legacyKind == "avatar")) return *options.legacyKind;
    return std::unexpected(error_new(
        "legacy_kind", "Both legacy SDK3 types were detected. Choose whether this is a world or avatar workspace."));
  }
  return std::unexpected(error_new(
      "legacy_sdk", "Only legacy SDK3 worlds and avatars can be converted. This SDK folder has no supported SDK3 marker."));
}

// Called for copy mode only. Once it has passed, options.destination holds a value, so the later
// value_or("") fallbacks are not taken in that mode.
Result<void> destination_check(const MigrationOptions& options, const std::filesystem::path& workspace) {
  if (!options.destination)
    return std::unexpected(error_new("migration_destination", "Choose a new folder for the migrated copy."));
  TRYV(path_text_check(*options.destination));
  std::filesystem::path destination(*options.destination);
  // Normalising first folds ".." parts: "/work/other/../game/copy" becomes "/work/game/copy" and
  // is recognised as lying inside "/work/game".
  if (!path_is_absolute(destination) || path_present(destination) || path_within(destination.lexically_normal(), workspace))
    return std::unexpected(
        error_new("migration_destination", "Choose an absolute, unused destination outside the original workspace."));
  auto name = path_final_component(*options.destination);
  if (!name || !utf8_is_valid(*name))
    return std::unexpected(error_new("migration_destination", "Choose a named destination folder."));
  TRYV(relative_path_sanitize(*name));
  return ok();
}

}  // namespace

// The set merges both sources, so a manifest that already lists com.vrchat.worlds does not lead to
// a second request when a world is converted. Requests come out in name order. With both switches
// off the list is empty, which is not an error.
Result<std::vector<PackageRequest>> migration_requests_build(const std::filesystem::path& workspace, const std::string& kind,
                                                             bool update_packages, bool convert_legacy) {
  std::set<std::string> names;
  const std::filesystem::path manifest = workspace / "Packages/vpm-manifest.json";
  // A missing manifest, or one without a dependencies object, contributes no names; a manifest
  // that fails to read ends the plan.
  if (update_packages && path_present(manifest)) {
    json::Value document = TRY(metadata_json_read(manifest));
    if (document.is_object() && document.contains("dependencies") && document["dependencies"].is_object())
      for (const auto& [name, value] : document["dependencies"].items()) names.insert(name);
  }
  if (convert_legacy && (kind == "world" || kind == "avatar")) {
    names.insert(kind == "world" ? "com.vrchat.worlds" : "com.vrchat.avatars");
    names.insert("com.vrchat.core.vpm-resolver");
  }
  std::vector<PackageRequest> requests;
  for (const auto& name : names) requests.push_back(PackageRequest{name, "install", std::string("*")});
  return requests;
}

Result<PreparedMigration> migration_plan_build(Store& store, const MigrationOptions& options) {
  if (options.mode != "copy" && options.mode != "inplace")
    return std::unexpected(error_new("migration_mode", "Choose a new copy or an in-place migration."));
  Library library = TRY(library_load(store));
  PreparedMigration plan;
  // The pointer refers to the local library, which ends with this function, so the record is
  // copied into the plan. The same holds for the editor below.
  const ProjectRecord* project =
      TRY(library_workspace_find(library, options.projectId, "That workspace is no longer in your library."));
  plan.project = *project;
  const Editor* editor = nullptr;
  for (const auto& record : library.editors)
    if (record.id == options.editorId) {
      editor = &record;
      break;
    }
  if (!editor) return std::unexpected(error_new("editor_missing", "Choose a registered target Unity editor."));
  plan.editor = *editor;
  struct stat st{};
  // An embedded NUL would end c_str() early, and stat would then test a shorter path than the one
  // stored.
  if (editor->path.find('\0') != std::string::npos || ::stat(editor->path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(error_new("editor_missing", "The target Unity editor executable is missing."));

  const std::filesystem::path workspace = plan.project.path;
  TRYV(workspace_ready_check(workspace));
  WorkspaceUnityVersion source = TRY(workspace_unity_version_read(workspace));
  auto target = unity_version_parse(editor->version);
  if (!target) return std::unexpected(error_new("editor_version", "The target editor version is invalid."));
  // Only a strictly older target is refused. The same version passes, so a migration can also
  // serve to convert the SDK or update packages without changing Unity.
  if (unity_version_compare(*target, source.version) == std::strong_ordering::less)
    return std::unexpected(error_new(
        "editor_downgrade", "Unity projects cannot be safely downgraded here. Choose the same or a newer editor."));

  const std::string detected = legacy_sdk_detect(workspace);
  const std::string inspected = workspace_inspect(plan.project, library.editors).health.kind;
  plan.kind = TRY(migration_kind(detected, options, inspected));
  // Uses the kind settled above, so a legacy conversion is held to this editor as well. The
  // comparison is on the exact text: "2022.3.22f2" is refused although it is newer.
  if ((plan.kind == "world" || plan.kind == "avatar") && editor->version != kVrchatEditorVersion)
    return std::unexpected(error_new("vrchat_editor", "VRChat workspaces currently use Unity " +
                                                                    std::string(kVrchatEditorVersion) +
                                                                    ". Choose that registered editor for this migration."));
  if (options.mode == "copy") TRYV(destination_check(options, workspace));

  // Taken before the package review and compared again after it, so that the review and the legacy
  // list describe one state of the workspace.
  plan.content = TRY(workspace_content_fingerprint(workspace));
  std::vector<PackageRequest> requests =
      TRY(migration_requests_build(workspace, plan.kind, options.updatePackages, options.convertLegacy));
  plan.review = TRY(review_plan_build(store, plan.project, std::move(requests), false, *target));
  if (options.convertLegacy) {
    // The list must be complete before its fingerprint is taken, since this call can add entries
    // to those from the review and drop nested ones.
    legacy_folders_add(workspace, plan.review.legacyAssets);
    plan.review.legacyFingerprint = TRY(legacy_assets_fingerprint(workspace, plan.review.legacyAssets));
  }
  if (TRY(workspace_content_fingerprint(workspace)) != plan.content)
    return std::unexpected(error_new("migration_changed", "The workspace changed while its migration plan was being prepared."));

  // Decides what counts as the same plan: another destination, editor or package selection gives
  // another fingerprint, and migration_apply_run then refuses it. The warnings and the change list
  // shown in the preview are not part of it.
  json::Value bound{{"content", plan.content},
                    {"dependencies", json::to_value(plan.review.dependencies)},
                    {"editor", editor_serialize_value(plan.editor)},
                    {"legacyAssets", json::to_value(plan.review.legacyAssets)},
                    {"options", migration_options_serialize_value(options)},
                    {"selected", json::to_value(plan.review.selected)},
                    {"unityManifest", plan.review.unityManifest}};
  std::string text;
  // Serialising can throw; the exception becomes an error result here, like the other failures of
  // this function.
  try {
    text = json::value_compact(bound);
  } catch (const std::exception& error) {
    return std::unexpected(error_new("migration_review", error.what()));
  }
  plan.fingerprint = sha256_hex(text);
  return plan;
}

Result<MigrationPlan> migration_preview_build(Store& store, const MigrationOptions& options) {
  PreparedMigration prepared = TRY(migration_plan_build(store, options));
  // The prepared plan keeps only the target editor, so the source version is read again for
  // display.
  WorkspaceUnityVersion from = TRY(workspace_unity_version_read(prepared.project.path));
  MigrationPlan plan;
  plan.projectId = prepared.project.id;
  plan.projectName = prepared.project.name;
  plan.fromEditor = unity_version_text(from.version);
  plan.toEditor = prepared.editor.version;
  plan.kind = prepared.kind;
  plan.mode = options.mode;
  // In place, the workspace's own path is shown. A destination passed along with that mode is not
  // displayed, yet still enters the fingerprint through the options.
  plan.destination = options.mode == "inplace" ? prepared.project.path : options.destination.value_or("");
  plan.changes = prepared.review.changes;
  plan.legacyAssets = prepared.review.legacyAssets;
  plan.warnings = prepared.review.warnings;
  if (options.convertLegacy)
    plan.warnings.push_back("The listed legacy SDK folders are replaced by VPM packages. Your other assets are retained.");
  plan.fingerprint = prepared.fingerprint;
  // Matches migration_apply_run, which builds a checkpoint only for an in-place migration.
  plan.checkpointFirst = options.mode == "inplace";
  return plan;
}

}  // namespace quenlow
