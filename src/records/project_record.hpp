// ProjectRecord and Collection: the workspace and collection entries of the
// library. Every member is always written, an absent optional one as null.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace quenlow {

struct ProjectRecord {
  std::string id;
  std::string path;
  std::string name;
  bool favorite = false;
  std::optional<std::string> collectionId;
  json::StringList tags;
  std::string note;
  std::string addedAt;
  std::optional<std::string> lastOpenedAt;
  std::optional<std::string> editorId;
  // Null: the preferences' default arguments apply; an empty list does not.
  std::optional<json::StringList> editorArguments;

  bool operator==(const ProjectRecord&) const = default;

  // The array form holds all eleven members, the optional ones as null.
  static constexpr std::size_t json_array_min = 11;
  QUENLOW_JSON(ProjectRecord, Missing::RequireNonOptional, Unknown::Ignore, id, path, name, favorite, collectionId, tags,
               note, addedAt, lastOpenedAt, editorId, editorArguments)
};

struct Collection {
  std::string id;
  std::string name;
  std::string color;  // "#" and six hexadecimal digits, case as entered

  bool operator==(const Collection&) const = default;

  QUENLOW_JSON(Collection, Missing::RequireNonOptional, Unknown::Ignore, id, name, color)
};

}  // namespace quenlow

