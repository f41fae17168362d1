/*
 * Holds the changes recipes make to the stored library, each done inside one library_update call
 * so that its search and its edit see the same data. Callers are expected to have checked the
 * input: recipe_record_save and its neighbours refuse reserved ids and bad fields before they come
 * here. Two small conversions, of template asset references and of package requests, stand beside
 * them and touch no store.
 */
#include "recipes/recipe_library.hpp"

#include <algorithm>

#include "recipes/recipe_catalog.hpp"
#include "store/activity.hpp"

namespace quenlow {

Result<std::string> library_recipe_save(Store& store, const Recipe& recipe) {
  return library_update(store, [&](Library& library) -> Result<std::string> {
    // A match is overwritten in place so an edited recipe keeps its position in the list; a new id
    // goes to the end.
    auto found = std::ranges::find_if(library.recipes, [&](const Recipe& r) { return r.id == recipe.id; });
    if (found != library.recipes.end())
      *found = recipe;
    else
      library.recipes.push_back(recipe);
    return recipe.id;
  });
}

Result<void> library_recipe_remove(Store& store, std::string_view id) {
  return library_update(store, [&](Library& library) -> Result<void> {
    // Tested before anything is erased, so a refusal leaves both lists as they were. Only direct
    // children count: with C based on B and B based on A, it is B that blocks the removal of A,
    // and C that blocks B.
    if (std::ranges::any_of(library.recipes, [&](const Recipe& r) { return r.parentId && *r.parentId == id; }))
      return std::unexpected(error_new(
          "recipe_in_use", "Other recipes inherit this one. Choose another base for them before removing it."));
    std::erase_if(library.recipes, [&](const Recipe& r) { return r.id == id; });
    library.recipeFavorites.erase(id);
    return ok();
  });
}

Result<void> library_recipe_favorite_set(Store& store, std::string_view id, bool value) {
  return library_update(store, [&](Library& library) -> Result<void> {
    // Built-ins have no stored record to hold a flag, so their mark is the presence of the id in
    // `recipeFavorites`, where recipe_catalog_from looks it up.
    if (recipe_id_is_reserved(id)) {
      // Erasing first serves both cases: it clears the mark, and it prevents a second entry when
      // the id is set again. Setting blank on [blank, avatar] gives [avatar, blank].
      library.recipeFavorites.erase(id);
      if (value) library.recipeFavorites.emplace_back(id);
      return ok();
    }
    auto found = std::ranges::find_if(library.recipes, [&](const Recipe& r) { return r.id == id; });
    // An id with no saved recipe changes nothing and still succeeds. recipe_favorite_set reports
    // unknown ids before it calls this.
    if (found != library.recipes.end()) found->favorite = value;
    return ok();
  });
}

Result<void> library_workspace_create_record(Store& store, std::string_view project_id, std::string_view recipe_name,
                                             std::string_view editor_id) {
  return library_update(store, [&](Library& library) -> Result<void> {
    auto found = std::ranges::find_if(library.projects, [&](const ProjectRecord& p) { return p.id == project_id; });
    if (found != library.projects.end()) found->editorId = std::string(editor_id);
    // Stands outside the test above, so the activity entry is written even when the project record
    // is gone.
    activity_add(library, "workspace-create", "Created a workspace from " + std::string(recipe_name) + ".",
                 std::string(project_id));
    return ok();
  });
}

// A plain string is taken as it is, and an object gives its "path". The text is not checked here;
// recipe_record_save later insists on absolute .unitypackage paths.
Result<std::string> template_asset_reference_read(const json::Value& element) {
  if (element.is_string()) return element.get<std::string>();
  if (element.is_object()) {
    auto path = element.find("path");
    if (path != element.end() && path->is_string()) return path->get<std::string>();
  }
  return std::unexpected(error_new("template_asset", "An asset reference in this template has an unsupported format."));
}

std::vector<PackageRequest> recipe_install_requests_build(const std::map<std::string, std::string>& packages) {
  std::vector<PackageRequest> requests;
  requests.reserve(packages.size());
  // The version passed on is the range text from the map, not a chosen version. An empty map gives
  // no requests.
  for (const auto& [id, version] : packages) requests.push_back(PackageRequest{id, "install", version});
  return requests;
}

}  // namespace quenlow
