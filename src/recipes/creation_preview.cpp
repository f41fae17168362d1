/*
 * Resolves a recipe and a registered editor, checks that they fit, plans the packages and hashes
 * the inputs together with the outcome. The plan is made against the recipe's source template, or
 * against a minimal throwaway project when it has none. Planning and hashing take the folder and
 * plan as arguments, so a creation run can repeat them on its staged project and compare the
 * result with the reviewed fingerprint.
 */
#include "recipes/creation_preview.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/ids.hpp"
#include "core/semver/semver.hpp"
#include "editors/unity_version.hpp"
#include "files/file_helpers.hpp"
#include "files/workspace_destination.hpp"
#include "recipes/recipe_catalog.hpp"
#include "recipes/recipe_library.hpp"
#include "recipes/recipe_resolve.hpp"
#include "records/project_record.hpp"
#include "resolver/review_plan_build.hpp"

namespace quenlow {

namespace {

AppError recipe_editor_error(std::string_view requirement, std::string_view version) {
  return error_new("recipe_editor", fmt::format("This recipe needs Unity {}. The selected editor is {}.",
                                                          requirement, version));
}

// stat follows links, so a link to a regular file passes. Any stat failure counts as missing.
bool regular_file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The stand-in project a plan needs when there is no template: Unity's
// version file naming the chosen editor, and an empty Assets folder.
Result<void> preview_project_write(const std::filesystem::path& folder, std::string_view version) {
  std::error_code ec;
  auto fail = [](const std::error_code& error) {
    return std::unexpected(error_new("creation_preview", os_error_text(error)));
  };
  // create_directory also returns false, without an error, when the folder already exists; only a
  // set error code is a failure. ProjectSettings has to exist before the version file is written
  // into it.
  if (!std::filesystem::create_directory(folder / "Assets", ec) && ec) return fail(ec);
  if (!std::filesystem::create_directory(folder / "ProjectSettings", ec) && ec) return fail(ec);
  auto written = file_write_atomic(folder / "ProjectSettings" / "ProjectVersion.txt",
                                   fmt::format("m_EditorVersion: {}\n", version));
  if (!written) return std::unexpected(error_new("creation_preview", written.error().message));
  return {};
}

}  // namespace

Result<void> creation_editor_check(const ResolvedRecipe& recipe, const Editor& editor) {
  auto version = unity_version_parse(editor.version);
  if (!version) return std::unexpected(error_new("editor_version", "The editor version is invalid."));
  // The whole text must match, so a recipe fixed to 2022.3.22f1 refuses 2022.3.22f2. A match does
  // not end the check: the range below must hold as well.
  if (recipe.exactEditor && *recipe.exactEditor != editor.version)
    return std::unexpected(recipe_editor_error(*recipe.exactEditor, editor.version));
  // Ranges speak of year.minor.patch; the release letter and build take no part.
  auto range = semver::range_parse(recipe.unityRange);
  // 2022.3.22f1 is tested as plain 2022.3.22. Were the letter passed as a prerelease, semver would
  // rank it below 2022.3.22 and a range of ">=2022.3.22" would refuse it.
  semver::Version plain{version->year, version->minor, version->patch, {}, {}};
  // A range that cannot be parsed is refused in the same way as one that does not match.
  if (!range || !semver::range_satisfies(*range, plain))
    return std::unexpected(recipe_editor_error(recipe.exactEditor ? *recipe.exactEditor : recipe.unityRange,
                                               editor.version));
  if (!regular_file_exists(editor.path))
    return std::unexpected(error_new("editor_missing", "The registered Unity executable is missing."));
  return {};
}

Result<ReviewPlan> creation_plan_build(Store& store, const ResolvedRecipe& recipe, const Editor& editor,
                                       const std::filesystem::path& folder) {
  TRYV(creation_editor_check(recipe, editor));
  // A record for planning only; it is never stored.
  ProjectRecord record;
  // The id and time are new on each call; the record is not an input of
  // creation_fingerprint_compute, which has to give equal results for equal plans.
  record.id = id_generate();
  record.path = folder.native();
  record.name = recipe.name;
  record.addedAt = timestamp_now();
  return review_plan_build(store, record, recipe_install_requests_build(recipe.packages), false, std::nullopt);
}

Result<std::string> creation_fingerprint_compute(const ResolvedRecipe& recipe, const Editor& editor,
                                                 const ReviewPlan& plan) {
  json::Value input = json::Value::object();
  input["recipe"] = json::to_value(recipe);
  input["editor"] = editor_serialize_value(editor);
  input["selected"] = json::to_value(plan.selected);
  input["dependencies"] = json::to_value(plan.dependencies);
  input["legacyAssets"] = json::to_value(plan.legacyAssets);
  // Without a template the preview plans in a stub project and the run in one that Unity created.
  // Their files differ, yet both must hash alike, so the plan's own fingerprint gives way to null.
  // With a template it takes part, which ties the hash to that plan as well.
  input["sourceFingerprint"] = recipe.sourceProject ? json::Value(plan.fingerprint) : json::Value(nullptr);
  return sha256_hex(json::value_compact(input));
}

Result<CreationPreview> creation_preview_build(Store& store, std::string_view recipe_id, std::string_view editor_id) {
  std::vector<Recipe> recipes = TRY(recipe_catalog_list(store));
  ResolvedRecipe recipe = TRY(recipe_chain_resolve(recipes, recipe_id));
  Library library = TRY(library_load(store));
  const Editor* found = nullptr;
  for (const Editor& editor : library.editors)
    if (editor.id == editor_id) {
      found = &editor;
      break;
    }
  if (!found) return std::unexpected(error_new("editor_missing", "Choose a registered Unity editor."));
  Editor editor = *found;
  // Checked before any folder is made, so an unsuitable editor costs no disk work.
  // creation_plan_build repeats the check for callers that come to it directly.
  TRYV(creation_editor_check(recipe, editor));

  // The holder must live until the plan is built, since a recipe without a template is planned
  // inside this folder.
  StagingFolder temporary = TRY(StagingFolder::create(store.path, "creation-preview-", "prepare creation preview"));
  std::filesystem::path planning = temporary.path();
  if (recipe.sourceProject) {
    planning = *recipe.sourceProject;
    WorkspaceUnityVersion version = TRY(workspace_unity_version_read(planning));
    // Stricter than the recipe's range: with a template at 2022.3.22f1, an editor at 2022.3.22f2
    // is refused even if the range admits both.
    if (unity_version_text(version.version) != editor.version)
      return std::unexpected(error_new(
          "template_editor",
          "Choose the source template’s exact Unity version, or migrate a copy before using it as a template."));
  } else {
    TRYV(preview_project_write(planning, editor.version));
  }
  ReviewPlan plan = TRY(creation_plan_build(store, recipe, editor, planning));
  std::string fingerprint = TRY(creation_fingerprint_compute(recipe, editor, plan));
  // Copied, not moved, because the recipe is returned whole with its own warnings still in it;
  // workspace_create_run reads those to decide whether to go on.
  std::vector<std::string> warnings = recipe.warnings;
  warnings.insert(warnings.end(), plan.warnings.begin(), plan.warnings.end());
  // The moves come last: the fingerprint and the joined warnings above still needed the recipe,
  // editor and plan intact.
  return CreationPreview{std::move(recipe), std::move(editor), std::move(plan.changes), std::move(warnings),
                         std::move(fingerprint)};
}

}  // namespace quenlow
