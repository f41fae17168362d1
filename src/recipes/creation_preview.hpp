// What creating a workspace from a recipe would do, worked out without
// changing anything that lasts: the chosen editor checked against the
// recipe, the package plan, and one fingerprint over everything the
// creation depends on, which the creation run checks again.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "records/editor_record.hpp"
#include "records/recipe_record.hpp"
#include "resolver/package_change.hpp"
#include "resolver/review_plan.hpp"
#include "store/store.hpp"

namespace quenlow {

struct CreationPreview {
  ResolvedRecipe recipe;
  Editor editor;
  std::vector<PackageChange> changes;
  std::vector<std::string> warnings;  // the recipe's, then the plan's
  std::string fingerprint;            // 64 lower-case hex digits
  QUENLOW_JSON(CreationPreview, Missing::Default, Unknown::Ignore, recipe, editor, changes, warnings, fingerprint)
};

// Errors: "editor_version", "recipe_editor", "editor_missing".
Result<void> creation_editor_check(const ResolvedRecipe& recipe, const Editor& editor);

// The recipe's packages planned as install requests against `folder` (the
// temporary preview project, a source template or the staging folder).
// Errors: the editor check's, review_plan_build's.
Result<ReviewPlan> creation_plan_build(Store& store, const ResolvedRecipe& recipe, const Editor& editor,
                                       const std::filesystem::path& folder);

// SHA-256 of the compact, key-sorted object {dependencies, editor,
// legacyAssets, recipe, selected, sourceFingerprint}.
Result<std::string> creation_fingerprint_compute(const ResolvedRecipe& recipe, const Editor& editor,
                                                 const ReviewPlan& plan);

// Works in a "creation-preview-XXXXXX" folder of the data directory that is
// removed on every way out. Errors: those of the recipe catalog and chain,
// "editor_missing", the editor check's, "filesystem", "template_editor",
// "creation_preview", the plan's, "creation_review".
Result<CreationPreview> creation_preview_build(Store& store, std::string_view recipe_id, std::string_view editor_id);

}  // namespace quenlow
