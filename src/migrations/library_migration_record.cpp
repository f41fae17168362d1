/*
 * Writes the library change that closes a migration, in place or as a copy. Each function does its
 * work in one library_update callback, so the editor binding and the activity entry belong to the
 * same update. They differ when the record is gone: the in-place one returns an error before
 * changing anything, the other still logs the copy.
 */
#include "migrations/library_migration_record.hpp"

#include <algorithm>

#include "store/activity.hpp"
#include "store/workspace_find.hpp"

namespace quenlow {

Result<void> library_migration_record(Store& store, const std::string& workspace_id, const std::string& name,
                                      const std::string& editor_id, const std::string& editor_version) {
  return library_update(store, [&](Library& library) -> Result<void> {
    ProjectRecord* record = TRY(
        workspace_find(library, workspace_id, error_new("project_missing", "The workspace was removed during migration.")));
    // The binding uses the id while the activity text shows the version, so callers must take both
    // from the same editor.
    record->editorId = editor_id;
    activity_add(library, "migration", "Migrated " + name + " using Unity " + editor_version + ".", workspace_id);
    return {};
  });
}

Result<void> library_migrated_copy_register(Store& store, const std::string& copy_id, const std::string& source_name,
                                            const std::string& editor_id, const std::string& editor_version) {
  return library_update(store, [&](Library& library) -> Result<void> {
    // A plain search, because an error for a missing record would leave the callback before the
    // activity entry is added.
    auto record = std::find_if(library.projects.begin(), library.projects.end(),
                               [&](const ProjectRecord& project) { return project.id == copy_id; });
    // A copy forgotten meanwhile keeps only the activity entry.
    if (record != library.projects.end()) record->editorId = editor_id;
    activity_add(library, "migration", "Made a migrated copy of " + source_name + " using Unity " + editor_version + ".",
                 copy_id);
    return {};
  });
}

}  // namespace quenlow
