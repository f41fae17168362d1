/*
 * Scans the projects in order and returns a pointer into the list itself, so adding or erasing
 * projects afterwards can leave that pointer dangling.
 */
#include "store/workspace_find.hpp"

namespace quenlow {

Result<ProjectRecord*> workspace_find(Library& library, std::string_view id, const AppError& missing) {
  for (ProjectRecord& record : library.projects)
    if (record.id == id) return &record;
  return std::unexpected(missing);
}

Result<const ProjectRecord*> workspace_find(const Library& library, std::string_view id, const AppError& missing) {
  for (const ProjectRecord& record : library.projects)
    if (record.id == id) return &record;
  return std::unexpected(missing);
}

}  // namespace quenlow
