/*
 * Assembles a workspace in a staging folder, publishes it and then registers it in the library.
 * The reviewed fingerprint is compared twice, once before staging begins and once against the
 * staged project, so that what gets built is what was reviewed. Packages, removals, manifests and
 * recipe assets follow in that order, all inside staging. Cancellation is honoured between these
 * steps until the commit begins; errors after publishing leave the new folder in place.
 */
#include "recipes/creation_run.hpp"

#include <fmt/format.h>

#include "editors/unity_batch.hpp"
#include "files/file_helpers.hpp"
#include "files/workspace_destination.hpp"
#include "files/workspace_publish.hpp"
#include "packages/package_fetch.hpp"
#include "resolver/vpm_manifest.hpp"
#include "platform/fs.hpp"
#include "platform/fs_tree.hpp"
#include "files/metadata_read.hpp"
#include "editors/unity_version.hpp"
#include "projects/workspace_import.hpp"
#include "recipes/creation_preview.hpp"
#include "recipes/recipe_library.hpp"
#include "transactions/workspace_path_link_check.hpp"
#include "vault/workspace_copy.hpp"

namespace quenlow {

namespace {

constexpr std::string_view kResolverPackage = "com.vrchat.core.vpm-resolver";

// Turns a cancel request into an error, so that TRYV at a call ends the run and the staging folder
// is cleaned up on the way out.
Result<void> cancel_check(OperationEntry& operation) {
  if (operation_cancel_requested(operation)) return std::unexpected(error_cancelled());
  return {};
}

// Removes a path inside the staging folder as a file or a whole tree. The
// path must be safe, and neither it nor a folder on the way may be a link:
// a link is refused, never followed.
Result<void> staged_entry_remove(const std::filesystem::path& staging, std::string_view relative,
                                 std::string_view action) {
  // The link check and the removal both use the sanitized path, never the raw text, so the path
  // that was checked is the one that goes.
  std::filesystem::path safe = TRY(relative_path_sanitize(relative));
  TRYV(workspace_path_link_check(staging, safe));
  std::filesystem::path target = staging / safe;
  if (std::error_code ec = path_tree_remove(target)) return std::unexpected(error_from_io(action, target, ec));
  return {};
}

Result<void> document_write(const std::filesystem::path& target, const json::Value& document) {
  std::string text;
  // Serializing can throw, while callers here expect a Result. The text is complete before the
  // write starts, so a failure leaves the target untouched.
  try {
    text = json::to_json_pretty(document);
  } catch (const std::exception& failure) {
    return std::unexpected(error_new("creation_manifest", failure.what()));
  }
  return file_write_atomic(target, text);
}

}  // namespace

Result<void> staged_package_folder_clear(const std::filesystem::path& staging, std::string_view id) {
  // The id must name exactly one folder under Packages before anything there goes.
  if (!package_id_valid(id))
    return std::unexpected(error_new("package_id", "Invalid package identifier: " + std::string(id)));
  return staged_entry_remove(staging, "Packages/" + std::string(id), "replace staged template package");
}

// Wrapped as a value so that a caller of workspace_create_run can pass another installer with the
// same signature.
PackageInstall package_install_default() {
  return [](Store& store, const Candidate& candidate, const std::filesystem::path& target, OperationEntry& operation) {
    return package_fetch_stage(store, candidate, target, operation);
  };
}

// Best effort: the result is dropped, so a failed sweep is not reported.
void creation_staging_sweep(const std::filesystem::path& parent) { (void)temp_leftovers_sweep(parent); }

Result<std::filesystem::path> workspace_create_run(Store& store, std::string_view recipe_id, std::string_view editor_id,
                                                   std::string_view destination, std::string_view fingerprint,
                                                   OperationEntry& operation, const PackageInstall& install) {
  // The review again, from what the library and sources hold now.
  CreationPreview preview = TRY(creation_preview_build(store, recipe_id, editor_id));
  // Compared before the destination is resolved or anything is staged, so an outdated review ends
  // here without leaving files beside the destination.
  if (preview.fingerprint != fingerprint)
    return std::unexpected(error_new("creation_changed",
                                     "The recipe, editor or package sources changed after your preview. Review the "
                                     "creation plan again."));
  // Only the recipe's own warnings stop the run. Those of the plan appear in preview.warnings and
  // do not block it.
  if (!preview.recipe.warnings.empty()) {
    std::string joined;
    for (const std::string& warning : preview.recipe.warnings) joined += (joined.empty() ? "" : " ") + warning;
    return std::unexpected(error_new("recipe_references", std::move(joined)));
  }
  std::optional<std::filesystem::path> source;
  if (preview.recipe.sourceProject) source = std::filesystem::path(*preview.recipe.sourceProject);
  std::filesystem::path dest = TRY(workspace_destination_resolve(destination, source));
  const Editor& editor = preview.editor;

  // Everything from here until the rename happens inside the staging folder.
  StagingFolder held = TRY(StagingFolder::create(dest.parent_path(), kCreationStagingPrefix, "stage new workspace"));
  // Staging shares the destination's parent because a rename cannot cross file systems.
  const std::filesystem::path staging = held.path();
  if (source) {
    // As a checkpoint takes them, with the template's packages and Git history
    // and without generated folders; refused when the template changes meanwhile.
    TRYV(workspace_files_copy(*source, staging, BackupSwitches{false, false, true}, operation));
  } else {
    TRYV(unity_batch_run(store, editor.path, {"-createProject", staging.native()}, operation,
                         "Creating your workspace"));
  }
  // Read back from disk for both branches, so the version is that of the project actually staged,
  // not the one that was asked for.
  WorkspaceUnityVersion created = TRY(workspace_unity_version_read(staging));
  if (unity_version_text(created.version) != editor.version)
    return std::unexpected(error_new(
        "creation_editor", fmt::format("Unity created a {} project instead of the reviewed {} project.",
                                       unity_version_text(created.version), editor.version)));

  // The plan once more, against the staged project itself.
  ReviewPlan plan = TRY(creation_plan_build(store, preview.recipe, editor, staging));
  // For a template the hash includes the plan's own fingerprint, now taken from the copy. For a
  // project made by Unity that part is null, and the recipe, editor and resolved packages decide.
  if (TRY(creation_fingerprint_compute(preview.recipe, editor, plan)) != fingerprint)
    return std::unexpected(error_new("creation_changed",
                                     "The resolved package graph or template contents changed during preparation. "
                                     "Review the creation plan again."));

  for (const PackageChange& change : plan.changes) {
    TRYV(cancel_check(operation));
    // Cleared for every change, not just removals, because the installer expects an absent target.
    // For "remove" this is the whole job; other actions go on to install the selected version.
    TRYV(staged_package_folder_clear(staging, change.id));
    if (change.action == "remove") continue;
    auto candidate = plan.selected.find(change.id);
    // A change that is not a removal needs a selected version; without this test the end iterator
    // would be dereferenced below.
    if (candidate == plan.selected.end())
      return std::unexpected(error_new("package_id", "The plan selects no version of " + change.id));
    TRYV(install(store, candidate->second, staging / "Packages" / change.id, operation));
  }
  for (const std::string& asset : plan.legacyAssets)
    TRYV(staged_entry_remove(staging, asset, "remove staged legacy asset"));

  // The manifests are written before the asset imports below, because Unity reads
  // Packages/manifest.json when it opens the project.
  json::Value vpm = TRY(vpm_manifest_build(plan.manifest, plan.dependencies, plan.selected));
  TRYV(document_write(staging / "Packages" / "vpm-manifest.json", vpm));
  TRYV(document_write(staging / "Packages" / "manifest.json", plan.unityManifest));
  std::filesystem::path gitignore = staging / "Packages" / ".gitignore";
  struct stat st {};
  // lstat sees a link even when its target is gone, so any existing entry, such as a template's
  // own file, is kept. In a new file the "!/" line for the resolver package has to come last: Git
  // lets the last matching pattern win, so it overrides an earlier one that ignores that folder.
  if (::lstat(gitignore.c_str(), &st) != 0)
    TRYV(file_write_atomic(gitignore, packages_gitignore_build(plan.selected) + "!/" + std::string(kResolverPackage) +
                                          "/\n"));

  // Each asset gets its own Unity run, in recipe order, with a chance to cancel before each.
  for (std::string_view asset : preview.recipe.assets) {
    TRYV(cancel_check(operation));
    TRYV(unity_batch_run(store, editor.path, {"-projectPath", staging.native(), "-importPackage", std::string(asset)}, operation,
                         "Importing recipe assets"));
  }

  // The last point at which a cancel request is looked at. The commit has to begin before the
  // folder appears at the destination.
  TRYV(cancel_check(operation));
  TRYV(operation_commit_begin(operation));
  TRYV(workspace_publish_recorded(staging, dest, operation));
  // Reached only after publishing succeeded; until then a failure still lets the holder remove the
  // staging folder.
  held.keep();

  // Nothing from here on undoes the publishing, which is why a failed import names the folder that
  // was created.
  ImportResult imported = TRY(workspace_import(store, {dest.native()}));
  if (!imported.failed.empty())
    return std::unexpected(error_new(
        "creation_library", fmt::format("The workspace was created at {}, but could not be registered: {}",
                                        path_display(dest), imported.failed.front().message)));
  // The record is found by its path after the import, then given the recipe's name and the chosen
  // editor.
  std::string id = TRY(published_workspace_locate(store, dest));
  TRYV(library_workspace_create_record(store, id, preview.recipe.name, editor.id));
  return dest;
}

}  // namespace quenlow
