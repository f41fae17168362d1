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
  std::vector<std::string> assets;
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

namespace recipe_kind {
inline constexpr std::string_view blank = "blank";
inline constexpr std::string_view avatar = "avatar";
inline constexpr std::string_view world = "world";
inline constexpr std::string_view custom = "custom";
}  // namespace recipe_kind

}  // namespace quenlow

