/*
 * Downloads a stored repository's listing again and replaces the cached copy together with the
 * record's feed id and fetch time. The download works from a snapshot of the record; the library
 * update afterwards looks the record up again and goes on only if its address and headers are
 * unchanged. The new bytes are staged during that update and put in place once it has succeeded.
 */
#include "catalog/repository_refresh.hpp"

#include "catalog/download.hpp"
#include "catalog/listing.hpp"
#include "catalog/listing_cache.hpp"
#include "catalog/repository_add.hpp"
#include "core/ids.hpp"
#include "files/file_helpers.hpp"

namespace quenlow {

namespace {

// Answers a pointer into the library's own list, so a caller can edit the record in place; null
// when no record has the id. It must not be used after that list changes.
Repository* repository_find(Library& library, std::string_view id) {
  for (auto& repository : library.repositories)
    if (repository.id == id) return &repository;
  return nullptr;
}

}  // namespace

Result<void> repository_listing_refresh(Store& store, std::string_view id, const HttpOptions& options) {
  // Every write into the cache folder runs under the cache action lock: what
  // a killed one left behind can go.
  temp_files_sweep(repository_cache_folder(store));
  Library library = TRY(library_load(store));
  Repository* found = repository_find(library, id);
  if (!found) return std::unexpected(error_new("repository_missing", "That repository was removed."));
  const Repository fetched = *found;
  // Resolved before the download, so an id that gives no cache path fails without any network
  // traffic.
  auto cache_path = TRY(repository_cache_path(store, fetched.id));
  TRYV(listing_headers_transport_check(fetched.url, fetched.headers));

  std::string bytes = TRY(listing_read(fetched.url, fetched.headers, options));
  Feed feed = TRY(listing_validate(bytes));
  // A record without a feed id accepts whatever the listing says. One that holds "a" refuses "b",
  // and an empty id as well.
  if (fetched.feedId && *fetched.feedId != feed.id)
    return std::unexpected(error_new("repository_identity",
                                     "This source now identifies itself as a different feed. Review it as a new source."));

  // Staged now, renamed over the cache only after the library is saved; an
  // unfinished batch removes its temporary file.
  AtomicWriteBatch cache(true);
  TRYV(library_update(store, [&](Library& current) -> Result<void> {
    Repository* repository = repository_find(current, id);
    if (!repository) return std::unexpected(error_new("repository_missing", "That repository was removed while refreshing."));
    // The bytes were fetched with the old address and headers, so they must not be stored under a
    // record that now points elsewhere.
    if (repository->url != fetched.url || repository->headers != fetched.headers)
      return std::unexpected(
          error_new("repository_changed", "This source\u2019s configuration changed while refreshing. Refresh again."));
    // A failed staging returns from the callback before the record is touched.
    TRYV(cache.write(cache_path, bytes));
    // An empty id is stored as none, which leaves the next refresh free to accept an id.
    repository->feedId = feed.id.empty() ? std::nullopt : std::optional<std::string>(feed.id);
    repository->lastFetchedAt = timestamp_now();
    return ok();
  }));
  return cache.finish();
}

}  // namespace quenlow
