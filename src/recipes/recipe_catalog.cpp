/*
 * Builds the list that recipe lookups run against. Three built-ins are put together from constants
 * on each call and get their favourite marks from the library's separate list of ids, then the
 * saved recipes follow with the marks they carry themselves. The built-ins are never stored, so
 * their marks have to live by id in `recipeFavorites`.
 */
#include "recipes/recipe_catalog.hpp"

#include <algorithm>

namespace quenlow {

bool recipe_id_is_reserved(std::string_view id) { return id.starts_with("builtin:"); }

Recipe builtin_recipe_build(std::string_view id, std::string_view name, std::string_view description,
                            std::string_view kind, std::optional<std::string_view> sdk_package) {
  Recipe recipe;
  recipe.id = id;
  recipe.name = name;
  recipe.description = description;
  recipe.kind = kind;
  // Both packages and the editor pin come together: a recipe inheriting from the avatar or world
  // built-in takes on the exact editor 2022.3.22f1, while one based on the blank built-in is free
  // to choose its own.
  if (sdk_package) {
    recipe.packages.emplace(std::string(*sdk_package), "*");
    recipe.packages.emplace("com.vrchat.core.vpm-resolver", "*");
    recipe.exactEditor = "2022.3.22f1";
  }
  return recipe;
}

std::vector<Recipe> recipe_catalog_from(const Library& library) {
  std::vector<Recipe> list;
  list.reserve(3 + library.recipes.size());
  list.push_back(builtin_recipe_build(kBuiltinBlank, "Unity project", "Empty Unity project without the VRChat SDK.",
                                      recipe_kind::blank, std::nullopt));
  list.push_back(builtin_recipe_build(kBuiltinAvatar, "Avatar", "VRChat Avatar SDK with its required packages.",
                                      recipe_kind::avatar, "com.vrchat.avatars"));
  list.push_back(builtin_recipe_build(kBuiltinWorld, "World", "VRChat Worlds SDK with its required packages.",
                                      recipe_kind::world, "com.vrchat.worlds"));
  // This must run before the saved recipes are appended. Run after, it would overwrite each saved
  // recipe's own favourite flag with a lookup in a list that holds built-in ids.
  for (Recipe& builtin : list)
    builtin.favorite = std::ranges::find(library.recipeFavorites, builtin.id) != library.recipeFavorites.end();
  list.insert(list.end(), library.recipes.begin(), library.recipes.end());
  return list;
}

Result<std::vector<Recipe>> recipe_catalog_list(Store& store) {
  Library library = TRY(library_load(store));
  return recipe_catalog_from(library);
}

}  // namespace quenlow
