/*
 * Changes preferences, onboarding state, activity and projects, each through a lambda given to
 * library_update, which holds the library locks and writes only if the lambda succeeds. The set
 * and complete functions store what they receive; preferences_save, onboarding_save and
 * onboarding_finish test the value first, before a lock is taken, and then call them.
 */
#include "store/settings.hpp"

#include "core/ids.hpp"

namespace quenlow {

Result<void> library_display_set(Store& store, const LibraryDisplay& display) {
  return library_update(store, [&](Library& library) -> Result<void> {
    library.preferences.libraryDisplay = display;
    return {};
  });
}

Result<void> library_preferences_set(Store& store, const Preferences& preferences) {
  return library_update(store, [&](Library& library) -> Result<void> {
    // Replaces libraryDisplay as well, so a display choice saved after the caller took its copy is
    // overwritten.
    library.preferences = preferences;
    return {};
  });
}

Result<void> onboarding_draft_set(Store& store, const Preferences& preferences) {
  return library_update(store, [&](Library& library) -> Result<void> {
    // A finished setup keeps no drafts; the revision still moves.
    if (!library.onboarding.completedAt) library.onboarding.draft = preferences;
    return {};
  });
}

Result<void> onboarding_complete(Store& store, const Preferences& preferences) {
  return library_update(store, [&](Library& library) -> Result<void> {
    library.preferences = preferences;
    // Finishing a second time still replaces the preferences but keeps the first completion time
    // and adds no second activity entry.
    if (!library.onboarding.completedAt) {
      library.onboarding.completedAt = timestamp_now();
      activity_add_fixed_text(library, "setup-complete", "Made Quenlow your own.", std::nullopt);
    }
    library.onboarding.draft.reset();
    return {};
  });
}

Result<void> library_activity_clear(Store& store) {
  return library_update(store, [](Library& library) -> Result<void> {
    library.activity.clear();
    return {};
  });
}

Result<void> library_workspace_forget(Store& store, const std::string& project_id) {
  return library_update(store, [&](Library& library) -> Result<void> {
    auto& projects = library.projects;
    auto it = std::find_if(projects.begin(), projects.end(), [&](const ProjectRecord& p) { return p.id == project_id; });
    // Returning the error abandons the update, so the file and its revision stay as they were.
    if (it == projects.end()) return std::unexpected(error_new("project_missing", "That workspace is no longer in the library."));
    // Copied because erase invalidates the iterator, and the activity text needs the name
    // afterwards.
    std::string name = it->name;
    projects.erase(it);
    activity_add(library, "project-forget", "Removed " + name + " from your library. Its files were kept.", project_id);
    return {};
  });
}

Result<void> library_display_save(Store& store, const LibraryDisplay& display) { return library_display_set(store, display); }

Result<void> preferences_save(Store& store, const Preferences& preferences) {
  TRYV(preferences_check(preferences));
  return library_preferences_set(store, preferences);
}

Result<void> onboarding_save(Store& store, const Preferences& preferences) {
  // A draft skips preferences_check, so unfinished choices can be kept; only its compact JSON size
  // is limited. 131072 bytes pass, 131073 do not.
  if (json::to_json_compact(preferences).size() > kSetupDraftLimit)
    return std::unexpected(error_new("setup_draft", "This setup draft is too large."));
  return onboarding_draft_set(store, preferences);
}

Result<void> onboarding_finish(Store& store, const Preferences& preferences) {
  TRYV(preferences_check(preferences));
  return onboarding_complete(store, preferences);
}

}  // namespace quenlow
