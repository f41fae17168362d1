/*
 * Makes sure the built-in repositories are in the library, then walks its records and refreshes
 * the enabled built-in ones that lack a cached listing. One failed refresh does not stop the
 * others.
 */
#include "catalog/repository_sync.hpp"

#include <sys/stat.h>

#include "catalog/listing_cache.hpp"
#include "catalog/repository_refresh.hpp"
#include "sources/default_repositories.hpp"

namespace quenlow {

namespace {

// lstat does not follow links, so a symbolic link or a folder at the path counts as no cached
// listing.
bool regular_file_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

Result<SyncResult> repository_defaults_sync(Store& store, const HttpOptions& options) {
  Library library = TRY(library_load(store));
  if (!library.defaultSourcesInitialized) {
    TRYV(repository_defaults_add(store));
    // The copy loaded above predates the addition and would miss the new records.
    library = TRY(library_load(store));
  }
  std::vector<std::string> keys;
  for (const auto& builtin : builtin_repositories()) keys.push_back(default_url_key(builtin.address));

  SyncResult result;
  for (const Repository& repository : library.repositories) {
    if (!repository.enabled) continue;
    // Both sides pass through default_url_key, so keys are compared, not raw addresses.
    std::string key = default_url_key(repository.url);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
    auto path = repository_cache_path(store, repository.id);
    if (path && regular_file_exists(*path)) continue;
    if (auto refreshed = repository_listing_refresh(store, repository.id, options); refreshed)
      ++result.updated;
    else
      result.warnings.push_back(repository.name + ": " + refreshed.error().message);
  }
  return result;
}

}  // namespace quenlow
