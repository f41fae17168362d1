// Edits of a workspace's library entry: name, favourite, collection, tags,
// note, chosen editor and its own Unity arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "store/store.hpp"

namespace quenlow {

inline constexpr std::size_t kProjectNameLimit = 120;
inline constexpr std::size_t kTagCountLimit = 32;
inline constexpr std::size_t kTagLengthLimit = 48;
inline constexpr std::size_t kNoteByteLimit = 32768;

// All seven editable values; applying it replaces all seven.
struct ProjectPatch {
  std::string name;
  bool favorite = false;
  std::optional<std::string> collectionId;
  std::vector<std::string> tags;
  std::string note;
  std::optional<std::string> editorId;
  std::optional<std::vector<std::string>> editorArguments;

  static constexpr std::size_t json_array_min = 7;
  static constexpr bool json_array_fewer_elements = true;
  QUENLOW_JSON(ProjectPatch, Missing::RequireNonOptional, Unknown::Ignore, name, favorite, collectionId, tags, note,
               editorId, editorArguments)
};

// Checks the patch (arguments, name, tags and note), then applies it in one
// library update. Errors: "editor_arguments", "editor_log_argument",
// "project_name", "project_metadata", "collection_missing", "editor_missing",
// "project_missing", library update errors.
Result<void> workspace_patch_apply(Store& store, const std::string& id, ProjectPatch patch);

// The library change: refers only to a collection, editor and workspace
// that exist in the library as read.
Result<void> library_workspace_patch(Library& library, const std::string& id, const ProjectPatch& patch);

}  // namespace quenlow
