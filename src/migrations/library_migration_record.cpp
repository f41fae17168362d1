#include "migrations/library_migration_record.hpp"

#include <algorithm>

#include "store/activity.hpp"

namespace quenlow {

Result<void> library_migration_record(Store& store, const std::string& workspace_id, const std::string& name,
                                      const std::string& editor_id, const std::string& editor_version) {
  return library_update(store, [&](Library& library) -> Result<void> {
    auto record = std::find_if(library.projects.begin(), library.projects.end(),
                               [&](const ProjectRecord& project) { return project.id == workspace_id; });
    if (record == library.projects.end())
      return std::unexpected(error_new("project_missing", "The workspace was removed during migration."));
    record->editorId = editor_id;
    activity_add(library, "migration", "Migrated " + name + " using Unity " + editor_version + ".", workspace_id);
    return {};
  });
}

}  // namespace quenlow
