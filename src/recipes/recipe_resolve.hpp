// Inheritance: a recipe and its ancestors (parentId links, at most 64 levels)
// folded root first into the requirements a new workspace must meet.
#pragma once

#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "records/recipe_record.hpp"

namespace quenlow {

inline constexpr std::size_t kRecipeChainLimit = 64;

// Looks each id up as the first recipe of `recipes` that carries it. Ranges
// come out in the range facility's canonical text. Reads the file system only
// to test whether assets and the source folder exist (warnings, not errors).
// Errors: "recipe_cycle", "recipe_parent", "recipe_unity", "recipe_editor",
// "recipe_package".
Result<ResolvedRecipe> recipe_chain_resolve(const std::vector<Recipe>& recipes, std::string_view id);

AppError error_recipe_unity_range(std::string_view recipe_name);

}  // namespace quenlow
