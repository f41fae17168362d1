// Refreshing a repository's cached listing from its stored address.
#pragma once

#include <string_view>

#include "catalog/http_client.hpp"
#include "store/store.hpp"

namespace quenlow {

// The caller holds the cache action lock. The new listing replaces the cache
// file only once the record's lastFetchedAt and feedId are saved, so the two
// never disagree. Errors: those of library_load, listing_read,
// listing_validate and the library update; "repository_missing",
// "repository_identity", "repository_changed", "repository_headers_insecure",
// "repository_id", "file_path", "filesystem".
Result<void> repository_listing_refresh(Store& store, std::string_view id, const HttpOptions& options = {});

}  // namespace quenlow
