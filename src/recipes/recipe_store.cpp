/*
 * Checks recipes before they reach the library and keeps the built-ins out of reach of saving and
 * removing. A save goes through the field checks, gets an id if it has none, and is then resolved
 * in a temporary catalog, so a recipe whose chain fails is never written. Removal and favourite
 * marks have lighter checks and then pass to the library functions that make the change.
 */
#include "recipes/recipe_store.hpp"

#include <algorithm>

#include "core/ids.hpp"
#include "core/text.hpp"
#include "recipes/recipe_catalog.hpp"
#include "recipes/recipe_library.hpp"
#include "recipes/recipe_resolve.hpp"

namespace quenlow {

namespace {

bool is_kind(std::string_view kind) {
  return kind == recipe_kind::blank || kind == recipe_kind::avatar || kind == recipe_kind::world ||
         kind == recipe_kind::custom;
}

// The part of the last component after its last dot; a leading dot alone
// starts a name, not an extension.
std::string_view extension_of(std::string_view path) {
  // Without a slash, `rfind` gives `npos`, and adding 1 wraps it to 0, so the whole text counts as
  // the name.
  std::string_view name = path.substr(path.rfind('/') + 1);
  auto dot = name.rfind('.');
  // For "/a/.unitypackage" the dot is at 0 and the extension is empty, so the path is refused as
  // an asset. "/a/hat.v2.unitypackage" gives "unitypackage".
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Judges the text only and ignores the case of the extension, so "/a/Hat.UnityPackage" passes
// whether or not the file exists. The resolver warns about missing files.
bool is_asset_reference(std::string_view path) {
  if (!recipe_path_is_local_absolute(path)) return false;
  std::string_view extension = extension_of(path);
  return !extension.empty() && utf8_is_valid(extension) && ascii_lower(extension) == "unitypackage";
}

}  // namespace

// Exactly one leading slash is required: "/srv/a" passes, while "srv/a", "//srv/a" and an empty
// path do not. A NUL is refused because C path calls would stop at it.
bool recipe_path_is_local_absolute(std::string_view path) {
  if (path.find('\0') != std::string_view::npos || !utf8_is_valid(path)) return false;
  return path.starts_with('/') && !path.starts_with("//");
}

Result<std::string> recipe_record_save(Store& store, Recipe recipe) {
  if (recipe_id_is_reserved(recipe.id))
    return std::unexpected(error_new("recipe_builtin", "Duplicate a built-in recipe to make it your own."));
  std::string trimmed = unicode_trim(recipe.name);
  // The name must have something left after trimming, but its length is measured untrimmed, so
  // surrounding spaces count towards the limit. The description limit counts bytes.
  if (trimmed.empty() || utf8_length(recipe.name) > kRecipeNameLimit ||
      recipe.description.size() > kRecipeDescriptionLimit || recipe.assets.size() > kRecipeReferenceLimit ||
      recipe.packages.size() > kRecipeReferenceLimit)
    return std::unexpected(
        error_new("recipe_fields", "Check the recipe name, description and number of package references."));
  if (!is_kind(recipe.kind)) return std::unexpected(error_new("recipe_kind", "Choose a supported recipe kind."));
  if (!std::ranges::all_of(recipe.assets, [](std::string_view asset) { return is_asset_reference(asset); }))
    return std::unexpected(
        error_new("recipe_asset", "Unity asset package references must be absolute .unitypackage paths."));
  if (recipe.sourceProject && !recipe_path_is_local_absolute(*recipe.sourceProject))
    return std::unexpected(error_new("recipe_source", "The source template folder must be an absolute path."));
  // An empty id means a new recipe. A given id must be valid but need not exist yet; the library
  // then appends the recipe instead of replacing one.
  if (recipe.id.empty())
    recipe.id = id_generate();
  else if (!id_is_valid(recipe.id))
    return std::unexpected(error_new("recipe_id", "Invalid custom recipe identifier."));
  recipe.name = std::move(trimmed);

  // The chain must still resolve with this version of the recipe in place.
  std::vector<Recipe> catalog = TRY(recipe_catalog_list(store));
  // The stored version has to go first, because the resolver takes the first recipe with an id and
  // would test the old one instead. With the new one in place, basing A on B while B inherits A is
  // caught as a cycle.
  std::erase_if(catalog, [&](const Recipe& r) { return r.id == recipe.id; });
  catalog.push_back(recipe);
  // Only failure matters here and the resolved value is dropped. Warnings do not stop a save, so a
  // recipe may name an asset file that is not there at the moment.
  TRY(recipe_chain_resolve(catalog, recipe.id));

  return library_recipe_save(store, recipe);
}

Result<void> recipe_record_remove(Store& store, std::string_view id) {
  if (recipe_id_is_reserved(id))
    return std::unexpected(error_new("recipe_builtin", "Built-in recipes stay available as starting points."));
  // An id that matches no saved recipe succeeds; the "recipe_in_use" refusal comes from the
  // library function.
  return library_recipe_remove(store, id);
}

Result<void> recipe_favorite_set(Store& store, std::string_view id, bool value) {
  std::vector<Recipe> catalog = TRY(recipe_catalog_list(store));
  // The catalog includes the built-ins, so their ids pass. A made-up id such as "builtin:other" is
  // stopped here and does not end up in `recipeFavorites`.
  if (std::ranges::none_of(catalog, [&](const Recipe& r) { return r.id == id; }))
    return std::unexpected(error_new("recipe_missing", "That recipe was removed."));
  return library_recipe_favorite_set(store, id, value);
}

}  // namespace quenlow
