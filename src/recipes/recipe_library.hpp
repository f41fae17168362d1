// The library changes of recipes (each one library update) and two small
// steps on the way: a companion template's asset references and the
// install requests of a resolved recipe.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "records/recipe_record.hpp"
#include "resolver/package_request.hpp"
#include "store/store.hpp"

namespace quenlow {

// Replaces the first saved recipe with the record's id where it stands, or
// appends it. The record arrives checked. Gives the id.
Result<std::string> library_recipe_save(Store& store, const Recipe& recipe);
// "recipe_in_use" while a saved recipe names the id as its parent; otherwise
// drops every saved recipe and favourite mark with that id (none is no error).
Result<void> library_recipe_remove(Store& store, std::string_view id);
// Built-in ids go to `recipeFavorites` (at most once, at the end when set);
// any other id sets the first matching saved recipe's own mark.
Result<void> library_recipe_favorite_set(Store& store, std::string_view id, bool value);
// The last step of creating a workspace: its editor and a "workspace-create"
// activity entry. A workspace record gone meanwhile is no error.
Result<void> library_workspace_create_record(Store& store, std::string_view project_id, std::string_view recipe_name,
                                             std::string_view editor_id);

// One element of a template's "unityPackages": a string, or an object with a
// string "path". Error: "template_asset".
Result<std::string> template_asset_reference_read(const json::Value& element);

// One "install" request per package, in the map's (byte) order.
std::vector<PackageRequest> recipe_install_requests_build(const std::map<std::string, std::string>& packages);

}  // namespace quenlow
