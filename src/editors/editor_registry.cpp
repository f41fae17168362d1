/*
 * Keeps the library's list of editors in step with executables on disk. The functions taking a
 * Store do the work that can fail first and then run a library_* function inside library_update;
 * those functions change only the Library in memory. The canonical path is the key of a record, so
 * it is worked out before the list is searched. Choosing an editor reads the list alone and looks
 * at the disk again, since a recorded executable may have gone.
 */
#include "editors/editor_registry.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/ids.hpp"
#include "core/text.hpp"
#include "editors/editor_executable.hpp"
#include "editors/unity_version.hpp"
#include "store/activity.hpp"

namespace quenlow {

Result<std::string> editor_installation_register(Store& store, std::string_view path, std::string_view version_text,
                                                 std::string_view source) {
  auto parsed = unity_version_parse(version_text);
  if (!parsed) return std::unexpected(error_new("editor_version", "Enter the complete editor version, such as 2022.3.22f1."));
  // The text rebuilt from the parsed parts, not the caller's own, is compared and stored, because
  // editor_matching_find later compares versions byte for byte.
  std::string entered = unity_version_text(*parsed);

  std::filesystem::path canonical = TRY(editor_executable_locate(path));
  EditorInstallation installation = TRY(editor_executable_inspect(canonical.native()));
  // An executable that reports no version is accepted on the entered one.
  if (installation.version && *installation.version != entered)
    return std::unexpected(error_new(
        "editor_version_mismatch",
        fmt::format("This executable reports Unity {}, but {} was entered.", *installation.version, entered)));
  // Path names are raw bytes here, while the record keeps text, so such a path is refused before
  // the library is touched.
  if (!utf8_is_valid(canonical.native()))
    return std::unexpected(error_new("path_encoding", "The editor path cannot be represented as Unicode."));

  return library_update(store, [&](Library& library) -> Result<std::string> {
    return library_editor_register(library, canonical.native(), entered, installation.revision, source);
  });
}

std::string library_editor_register(Library& library, const std::string& path, const std::string& version,
                                    const std::optional<std::string>& revision, std::string_view source) {
  // Canonical paths on this platform are the same file only when their bytes
  // are equal: two names differing in letter case are two files.
  auto existing = std::find_if(library.editors.begin(), library.editors.end(),
                               [&](const Editor& editor) { return editor.path == path; });
  if (existing != library.editors.end()) {
    // The id stays because projects refer to the editor by it.
    existing->version = version;
    existing->revision = revision;
    return existing->id;
  }
  Editor editor{id_generate(), path, version, std::string(source), revision};
  library.editors.push_back(editor);
  activity_add(library, "editor-register", fmt::format("Added Unity {} to your editor shelf.", version), std::nullopt);
  return editor.id;
}

Result<void> editor_installation_forget(Store& store, std::string_view id) {
  return library_update(store, [&](Library& library) -> Result<void> {
    library_editor_forget(library, id);
    return {};
  });
}

void library_editor_forget(Library& library, std::string_view id) {
  std::erase_if(library.editors, [&](const Editor& editor) { return editor.id == id; });
  // Projects hold the id as plain text, so one left set would name an editor that no lookup finds.
  for (ProjectRecord& project : library.projects)
    if (project.editorId && *project.editorId == id) project.editorId.reset();
}

// The result points into `editors` and is valid only until that vector changes; null means no
// match.
const Editor* editor_matching_find(const std::vector<Editor>& editors, std::string_view version,
                                   std::optional<std::string_view> revision) {
  const Editor* best = nullptr;
  int best_priority = 2;
  for (const Editor& editor : editors) {
    if (editor.version != version) continue;
    if (revision && editor.revision && ascii_lower(*revision) != ascii_lower(*editor.revision)) continue;
    // Every candidate of the version is looked at, also after a first find.
    struct stat st {};
    // An embedded NUL would end c_str() early and make stat look at a different, shorter path.
    if (editor.path.find('\0') != std::string::npos || ::stat(editor.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    // 0 means both revisions are present and agree, 1 that one side has none. Wanting "ab12" from
    // a list of {no revision, "AB12"} gives 1, then 0, so the second wins. With equal priorities
    // the strict comparison below keeps the earlier record.
    int priority = revision && editor.revision ? 0 : 1;
    if (priority < best_priority) {
      best = &editor;
      best_priority = priority;
    }
  }
  return best;
}

}  // namespace quenlow
