#include "projects/workspace_inspect.hpp"

#include <chrono>
#include <filesystem>

#include "core/ids.hpp"

namespace quenlow {

WorkspaceView workspace_inspect(const ProjectRecord& record, const std::vector<Editor>&) {
  WorkspaceView view;
  view.id = record.id;
  view.path = record.path;
  view.name = record.name;
  view.favorite = record.favorite;
  view.collectionId = record.collectionId;
  view.tags = record.tags;
  view.note = record.note;
  view.addedAt = record.addedAt;
  view.lastOpenedAt = record.lastOpenedAt;
  view.editorId = record.editorId;
  view.editorArguments = record.editorArguments;

  std::filesystem::path folder(record.path);
  std::error_code ec;
  auto modified = std::filesystem::last_write_time(folder / "Assets", ec);
  if (!ec) view.modifiedAt = timestamp_format(std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(modified)));
  if (!std::filesystem::is_directory(folder, ec)) {
    view.status = "missing";
    view.issues.push_back({"folder_missing", "This workspace is offline or its folder has moved."});
  }
  return view;
}

}  // namespace quenlow
