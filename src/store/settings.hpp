// Bodies of the settings commands, the activity clear and workspace forgetting.
#pragma once

#include <string>

#include "store/store.hpp"

namespace quenlow {

inline constexpr std::size_t kSetupDraftLimit = 131072;

Result<void> library_display_set(Store& store, const LibraryDisplay& display);
Result<void> library_preferences_set(Store& store, const Preferences& preferences);
Result<void> onboarding_draft_set(Store& store, const Preferences& preferences);
Result<void> onboarding_complete(Store& store, const Preferences& preferences);
Result<void> library_activity_clear(Store& store);
Result<void> library_workspace_forget(Store& store, const std::string& project_id);

// Command bodies: the checks, then one library change.
Result<void> library_display_save(Store& store, const LibraryDisplay& display);
Result<void> preferences_save(Store& store, const Preferences& preferences);
Result<void> onboarding_save(Store& store, const Preferences& preferences);
Result<void> onboarding_finish(Store& store, const Preferences& preferences);

}  // namespace quenlow
