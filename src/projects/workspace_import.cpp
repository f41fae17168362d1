/*
 * Registers project folders in the library and finds the record of a registered one. Folders are
 * checked before the library update begins, and a failed check is collected with its path instead
 * of ending the import. The update itself only compares canonical paths and appends records, so it
 * can be run again on a fresh library.
 */
#include "projects/workspace_import.hpp"

#include <unordered_set>

#include "core/ids.hpp"
#include "core/text.hpp"
#include "editors/unity_version.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"

namespace quenlow {

namespace {

Result<PreparedWorkspace> workspace_prepare(const std::string& given) {
  // A NUL would cut the path short at the system call and name another folder.
  TRYV(path_text_check(given));
  std::filesystem::path canonical = TRY(path_canonical(given, "locate project"));
  // Only success counts here: a folder whose Unity version cannot be read is refused, and the
  // version itself is not kept.
  TRY(workspace_unity_version_read(canonical));
  const std::string& text = canonical.native();
  if (!utf8_is_valid(text)) return std::unexpected(error_new("path_encoding", "This path cannot be represented as Unicode."));
  std::string name = canonical.filename().native();
  // The root folder "/" has no file name.
  if (name.empty()) name = "Workspace";
  return PreparedWorkspace{text, std::move(name)};
}

}  // namespace

void library_workspaces_add(Library& library, const std::vector<PreparedWorkspace>& prepared, ImportResult& result) {
  std::unordered_set<std::string> known;
  known.reserve(library.projects.size() + prepared.size());
  for (const ProjectRecord& record : library.projects) known.insert(record.path);
  for (const PreparedWorkspace& folder : prepared) {
    // The insert both tests and marks the path, so a folder given twice in one call is imported
    // once and then listed as existing.
    if (!known.insert(folder.path).second) {
      result.existing.push_back(folder.path);
      continue;
    }
    ProjectRecord record;
    record.id = id_generate();
    record.path = folder.path;
    record.name = folder.name;
    record.addedAt = timestamp_now();
    // Must come before the record is moved into the library, since it still reads the id.
    activity_add(library, "project-import", "Added " + folder.name + " to your workspaces.", record.id);
    result.imported.push_back(folder.path);
    library.projects.push_back(std::move(record));
  }
}

Result<ImportResult> workspace_import(Store& store, const std::vector<std::string>& paths) {
  ImportResult result;
  std::vector<PreparedWorkspace> prepared;
  for (const std::string& given : paths) {
    auto folder = workspace_prepare(given);
    if (folder)
      prepared.push_back(std::move(*folder));
    else
      result.failed.push_back({given, std::move(folder.error().message)});
  }
  // If the update fails, its error is returned alone and the collected failures are dropped with
  // the result.
  TRYV(library_update(store, [&](Library& library) -> Result<void> {
    ImportResult attempt = result;  // a retried change starts from the checks' result
    library_workspaces_add(library, prepared, attempt);
    result = std::move(attempt);
    return {};
  }));
  return result;
}

Result<std::string> published_workspace_locate(Store& store, const std::filesystem::path& folder) {
  std::filesystem::path canonical = TRY(path_canonical(folder, "locate published workspace"));
  std::string text = utf8_sanitize(canonical.native());
  Library library = TRY(library_load(store));
  // An exact comparison, which works because records added here hold canonical paths too.
  for (const ProjectRecord& record : library.projects)
    if (record.path == text) return record.id;
  return std::unexpected(error_new("project_registration", path_display(canonical) + " is not registered in the workspace library."));
}

std::string import_result_serialize(ImportResult result) { return json::to_json_compact(result); }

}  // namespace quenlow
