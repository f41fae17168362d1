// The only road by which a user's recipe enters or leaves the library:
// checks, a new id for a new recipe, the chain check, then the library change.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "records/recipe_record.hpp"
#include "store/store.hpp"

namespace quenlow {

inline constexpr std::size_t kRecipeNameLimit = 100;          // characters, before trimming
inline constexpr std::size_t kRecipeDescriptionLimit = 10000;  // bytes
inline constexpr std::size_t kRecipeReferenceLimit = 1000;     // assets, and packages

// An absolute path on this machine's own file system. Recipes travel between
// machines, so network-share forms ("//host/share", "\\host\share") are
// refused with the relative ones.
bool recipe_path_is_local_absolute(std::string_view path);

// Errors, in this order: "recipe_builtin", "recipe_fields", "recipe_kind",
// "recipe_asset", "recipe_source", "recipe_id", then those of the chain check
// and of the library update. Gives the id the recipe was saved under.
Result<std::string> recipe_record_save(Store& store, Recipe recipe);
// "recipe_builtin" for a built-in id; otherwise library_recipe_remove.
Result<void> recipe_record_remove(Store& store, std::string_view id);
// "recipe_missing" when no listed recipe has the id.
Result<void> recipe_favorite_set(Store& store, std::string_view id, bool value);

}  // namespace quenlow
