/*
 * Creates, changes and removes collections in two layers. The library_ functions edit a Library in
 * memory and add an activity entry; the record functions run them inside library_update. Name and
 * colour are checked only in the outer layer, before the update starts, so a direct caller of
 * library_collection_save must pass values already checked.
 */
#include "collections/collection_edit.hpp"

#include <algorithm>

#include "core/ids.hpp"
#include "core/text.hpp"
#include "projects/display_text.hpp"

namespace quenlow {

namespace {

// Accepts "#" and exactly six hex digits in either case: "#1aF09c" passes, "#fff" fails on its
// length of 4, and "1aF09c0" fails on its first character.
bool color_valid(std::string_view color) {
  if (color.size() != 7 || color[0] != '#') return false;
  return std::all_of(color.begin() + 1, color.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace

Result<std::string> library_collection_save(Library& library, const std::optional<std::string>& id, std::string name,
                                            const std::string& color) {
  std::string verb;
  std::string saved_id;
  if (id) {
    auto it = std::find_if(library.collections.begin(), library.collections.end(), [&](const Collection& c) { return c.id == *id; });
    // An id that matches nothing is refused instead of creating a collection under it.
    if (it == library.collections.end())
      return std::unexpected(error_new("collection_missing", "That collection no longer exists. Open your library and select it again."));
    // Copied, not moved, because the activity text below still needs the name.
    it->name = name;
    it->color = color;
    verb = "Updated";
    saved_id = *id;
  } else {
    saved_id = id_generate();
    library.collections.push_back({saved_id, name, color});
    verb = "Created";
  }
  activity_add(library, "collection-save", verb + " the collection " + name + ".", std::nullopt);
  return saved_id;
}

Result<void> library_collection_remove(Library& library, const std::string& id) {
  auto it = std::find_if(library.collections.begin(), library.collections.end(), [&](const Collection& c) { return c.id == id; });
  if (it == library.collections.end()) return std::unexpected(error_new("collection_missing", "That collection no longer exists."));
  // Taken before the erase, which destroys the element that the iterator refers to.
  std::string name = it->name;
  library.collections.erase(it);
  // Projects refer to a collection by id, so each reference to the removed one is cleared in the
  // same edit; otherwise they would point at a collection that is gone.
  for (ProjectRecord& project : library.projects)
    if (project.collectionId == id) project.collectionId.reset();
  activity_add(library, "collection-remove", "Removed the collection " + name + ". Its workspaces remain in Everything.", std::nullopt);
  return {};
}

Result<std::string> collection_record_save(Store& store, const std::optional<std::string>& id, const std::string& name,
                                           const std::string& color) {
  std::string trimmed = unicode_trim(name);
  // Emptiness is judged on the trimmed text, so a name of spaces alone is refused. The display
  // check sees the name as given, surrounding space included, while the trimmed text is what gets
  // stored.
  if (trimmed.empty() || !display_text_allowed(name, kCollectionNameLimit))
    return std::unexpected(error_new("collection_name", "Collection names must contain 1–80 characters without control characters."));
  if (!color_valid(color)) return std::unexpected(error_new("collection_color", "Choose a valid collection color."));
  return library_update(store, [&](Library& library) { return library_collection_save(library, id, trimmed, color); });
}

Result<void> collection_record_remove(Store& store, const std::string& id) {
  return library_update(store, [&](Library& library) { return library_collection_remove(library, id); });
}

}  // namespace quenlow
