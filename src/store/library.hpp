// The library document (library.json): every workspace, editor, source,
// recipe, checkpoint, activity entry and inbox item, with the preferences.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "records/checkpoint_record.hpp"
#include "records/editor_record.hpp"
#include "records/incoming_record.hpp"
#include "records/project_record.hpp"
#include "records/recipe_record.hpp"
#include "records/repository_record.hpp"
#include "store/activity.hpp"
#include "store/preferences.hpp"

namespace quenlow {

struct Onboarding {
  std::optional<std::string> completedAt;
  std::optional<Preferences> draft;
  QUENLOW_JSON(Onboarding, Missing::Default, Unknown::Ignore, completedAt, draft)
};

struct Library {
  uint32_t schemaVersion = 1;
  uint64_t revision = 0;
  Preferences preferences;
  Onboarding onboarding;
  std::vector<ProjectRecord> projects;
  std::vector<Collection> collections;
  std::vector<Repository> repositories;
  bool defaultSourcesInitialized = false;
  json::StringList localPackages;
  std::vector<Editor> editors;
  std::vector<Recipe> recipes;
  json::StringList recipeFavorites;
  std::vector<Checkpoint> checkpoints;
  std::vector<Activity> activity;
  std::vector<Incoming> incoming;
  static constexpr std::array<std::string_view, 1> json_required{"schemaVersion"};
  QUENLOW_JSON(Library, Missing::Default, Unknown::Ignore, schemaVersion, revision, preferences, onboarding, projects,
               collections, repositories, defaultSourcesInitialized, localPackages, editors, recipes, recipeFavorites,
               checkpoints, activity, incoming)
};

inline Library library_default() { return Library{}; }

// The workspace record of that id, or "project_missing" with the caller's
// message (each command words the loss for its own moment).
inline Result<const ProjectRecord*> library_workspace_find(const Library& library, std::string_view id,
                                                           std::string_view missing_message) {
  for (const ProjectRecord& record : library.projects)
    if (record.id == id) return &record;
  return std::unexpected(error_new("project_missing", missing_message));
}
inline Result<ProjectRecord*> library_workspace_find(Library& library, std::string_view id,
                                                     std::string_view missing_message) {
  return const_cast<ProjectRecord*>(TRY(library_workspace_find(std::as_const(library), id, missing_message)));
}
// `expected_size`: the previous file's size, so the buffer rarely grows.
inline std::string library_serialize(const Library& library, std::size_t expected_size = 0) {
  return json::to_json_pretty(library, expected_size + expected_size / 8);
}
// The same bytes handed to `sink` in pieces of about `chunk` bytes while they
// are written, so a library update never holds the whole text at once.
inline void library_serialize_stream(const Library& library, std::function<void(std::string_view)> sink,
                                     std::size_t chunk) {
  json::Writer w(true);
  w.stream(std::move(sink), chunk);
  json::Codec<Library>::write(w, library);
  w.flush();
}
inline std::string library_serialize_compact(const Library& library) { return json::to_json_compact(library); }
// Reader errors come back as "serialization" with the reader's text.
inline Result<Library> library_deserialize(std::string_view bytes) { return json::from_json<Library>(bytes); }

}  // namespace quenlow
