/*
 * Applies an edit in two stages: the patch is first tested by itself for size and form, then one
 * library update looks up the collection, editor and workspace it names and overwrites the record.
 * Each refusal comes before the first field is assigned, so a refused edit leaves the record as it
 * was.
 */
#include "projects/workspace_patch.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "projects/display_text.hpp"
#include "records/editor_arguments.hpp"

namespace quenlow {

namespace {

Result<void> patch_check(const ProjectPatch& patch) {
  if (patch.editorArguments) TRYV(editor_arguments_check(*patch.editorArguments));
  if (!display_text_allowed(patch.name, kProjectNameLimit))
    return std::unexpected(error_new(
        "project_name",
        "Display names can contain up to 120 characters without control characters. Leave it empty to use the folder name."));
  // Counts apply to the tags as sent, before trimming and merging: 33 copies of one tag are
  // refused although they would be stored as one. A tag is measured with utf8_length, the note in
  // bytes.
  bool tags_fit = patch.tags.size() <= kTagCountLimit &&
                  std::all_of(patch.tags.begin(), patch.tags.end(),
                              [](const std::string& tag) { return utf8_length(tag) <= kTagLengthLimit; });
  if (!tags_fit || patch.note.size() > kNoteByteLimit)
    return std::unexpected(error_new("project_metadata", "The workspace has too many tags or its note is too long."));
  return {};
}

std::vector<std::string> tags_normalize(const std::vector<std::string>& given) {
  std::vector<std::string> tags;
  for (const std::string& tag : given) {
    std::string trimmed = unicode_trim(tag);
    if (!trimmed.empty()) tags.push_back(std::move(trimmed));
  }
  // unique drops only neighbouring equals, so the sort must come first: " b", "a", "b" ends as
  // "a", "b". The given order is not kept.
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  return tags;
}

}  // namespace

Result<void> library_workspace_patch(Library& library, const std::string& id, const ProjectPatch& patch) {
  // An absent collection or editor skips its lookup and clears the record's value below.
  if (patch.collectionId &&
      std::none_of(library.collections.begin(), library.collections.end(),
                   [&](const Collection& c) { return c.id == *patch.collectionId; }))
    return std::unexpected(error_new("collection_missing", "That collection no longer exists."));
  if (patch.editorId &&
      std::none_of(library.editors.begin(), library.editors.end(), [&](const Editor& e) { return e.id == *patch.editorId; }))
    return std::unexpected(error_new("editor_missing", "That editor installation no longer exists."));
  ProjectRecord* record = TRY(library_workspace_find(library, id, "That workspace is no longer in the library."));

  std::string name = unicode_trim(patch.name);
  if (name.empty()) {
    // "/home/me/Game" gives "Game"; "/home/me/Game/" has an empty last component, so the whole
    // path becomes the name.
    name = std::filesystem::path(record->path).filename().native();
    if (name.empty()) name = record->path;
  }
  record->name = std::move(name);
  record->favorite = patch.favorite;
  record->collectionId = patch.collectionId;
  record->tags = tags_normalize(patch.tags);
  record->note = patch.note;
  record->editorId = patch.editorId;
  record->editorArguments = patch.editorArguments;
  return {};
}

Result<void> workspace_patch_apply(Store& store, const std::string& id, ProjectPatch patch) {
  TRYV(patch_check(patch));
  return library_update(store, [&](Library& library) { return library_workspace_patch(library, id, patch); });
}

}  // namespace quenlow
