// Recipe: a creation template for new workspaces, as stored in the library,
// carried in recipe files and sent by the page.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace quenlow {

struct Recipe {
  std::string id;
  std::string name;
  std::string description;
  std::string kind;  // a RecipeKind word; read as any text, checked when saved
  std::optional<std::string> unityRange;
  std::optional<std::string> parentId;
  std::map<std::string, std::string> packages;  // package id -> version range
  json::StringList assets;
  bool favorite = false;
  std::optional<std::string> exactEditor;
  std::optional<std::string> sourceProject;
  std::optional<std::string> importedFrom;

  bool operator==(const Recipe&) const = default;

  static constexpr std::array<std::string_view, 7> json_required{"id",       "name",   "description", "kind",
                                                                  "packages", "assets", "favorite"};
  static constexpr std::size_t json_array_min = 9;
  QUENLOW_JSON(Recipe, Missing::Default, Unknown::Ignore, id, name, description, kind, unityRange, parentId, packages,
               assets, favorite, exactEditor, sourceProject, importedFrom)
};

// A recipe with its inheritance chain applied. Only written, never read.
struct ResolvedRecipe {
  std::string id;
  std::string name;
  std::string kind;
  std::string description;
  std::string unityRange;  // canonical range text, "*" when the chain sets none
  std::optional<std::string> exactEditor;
  std::map<std::string, std::string> packages;  // package id -> canonical range text
  std::vector<std::string> assets;
  std::optional<std::string> sourceProject;
  std::vector<std::string> chain;  // recipe names, root first
  std::vector<std::string> warnings;

  bool operator==(const ResolvedRecipe&) const = default;
  QUENLOW_JSON(ResolvedRecipe, Missing::Default, Unknown::Ignore, id, name, kind, description, unityRange, exactEditor,
               packages, assets, sourceProject, chain, warnings)
};

// What a reviewed import would add: the recipe as read (empty id), its
// resolution (with a throw-away id) and the fingerprint the import takes back.
struct RecipeImportPreview {
  Recipe recipe;
  ResolvedRecipe resolved;
  std::string fingerprint;
  QUENLOW_JSON(RecipeImportPreview, Missing::Default, Unknown::Ignore, recipe, resolved, fingerprint)
};

// The record as a generic object value (keys in byte order), the form recipe
// files carry.
inline json::Value recipe_to_value(const Recipe& recipe) { return json::to_value(recipe); }
// Reads a record from a generic value (a repeated key has already kept its
// last value there). Errors: "serialization" with the reader's text, no position.
Result<Recipe> recipe_from_value(const json::Value& value);

namespace recipe_kind {
inline constexpr std::string_view blank = "blank";
inline constexpr std::string_view avatar = "avatar";
inline constexpr std::string_view world = "world";
inline constexpr std::string_view custom = "custom";
}  // namespace recipe_kind

}  // namespace quenlow

