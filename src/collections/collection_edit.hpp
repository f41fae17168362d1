// Saving and removing the user's named, coloured groups of workspaces.
#pragma once

#include <optional>
#include <string>

#include "core/error.hpp"
#include "store/store.hpp"

namespace quenlow {

inline constexpr std::size_t kCollectionNameLimit = 80;

// Creates a collection (no id) or renames and recolours one; answers its id.
// Errors: "collection_name", "collection_color", "collection_missing",
// library update errors.
Result<std::string> collection_record_save(Store& store, const std::optional<std::string>& id, const std::string& name,
                                           const std::string& color);
// Removes the collection; its workspaces stay, outside any collection.
Result<void> collection_record_remove(Store& store, const std::string& id);

Result<std::string> library_collection_save(Library& library, const std::optional<std::string>& id, std::string name,
                                            const std::string& color);
Result<void> library_collection_remove(Library& library, const std::string& id);

}  // namespace quenlow
