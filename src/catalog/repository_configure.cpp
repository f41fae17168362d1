/*
 * Edits the library's repository list inside library_update callbacks: one function flips a
 * record's enabled flag, the other erases the record and then its cached listing. An unknown id is
 * an error for the first and a quiet success for the second.
 */
#include "catalog/repository_configure.hpp"

#include <algorithm>

#include "catalog/listing_cache.hpp"

namespace quenlow {

Result<void> repository_enabled_set(Store& store, std::string_view id, bool enabled) {
  return library_update(store, [&](Library& library) -> Result<void> {
    for (auto& repository : library.repositories) {
      if (repository.id != id) continue;
      repository.enabled = enabled;
      return ok();
    }
    return std::unexpected(error_new("repository_missing", "That repository was removed."));
  });
}

Result<void> repository_delete(Store& store, std::string_view id) {
  bool removed = TRY(library_update(store, [&](Library& library) -> Result<bool> {
    auto gone = std::erase_if(library.repositories, [&](const Repository& repository) { return repository.id == id; });
    return gone > 0;
  }));
  // An id that named no repository owns no file: nothing is deleted for it.
  if (!removed) return ok();
  // Reached only after the library update succeeded, so a failed update leaves the cached listing
  // in place.
  if (auto path = repository_cache_path(store, id)) {
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
  }
  return ok();
}

}  // namespace quenlow
