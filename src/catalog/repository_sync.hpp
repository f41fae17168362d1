// Fetching the built-in repositories that have no cached listing yet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/http_client.hpp"
#include "core/json/json.hpp"
#include "store/store.hpp"

namespace quenlow {

struct SyncResult {
  std::uint64_t updated = 0;
  std::vector<std::string> warnings;  // "<name>: <message>", library order

  QUENLOW_JSON(SyncResult, Missing::RequireNonOptional, Unknown::Ignore, updated, warnings)
};

// The caller holds the cache action lock. Offers the built-in repositories
// once, then refreshes each enabled one without a cached listing; a failed
// refresh becomes a warning. Errors: library_load's and the one-time
// addition's.
Result<SyncResult> repository_defaults_sync(Store& store, const HttpOptions& options = {});

}  // namespace quenlow
