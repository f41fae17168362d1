// Change baskets: the package changes a user has asked for in one workspace
// and not applied yet, one file per workspace under baskets/.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/lock.hpp"
#include "resolver/package_request.hpp"
#include "store/store.hpp"

namespace quenlow {

inline constexpr std::size_t kBasketRequestsMax = 1000;
inline constexpr std::size_t kBasketVersionMaxBytes = 4096;

// Errors: "project_id", "project_missing", library_load's.
Result<void> package_workspace_find(Store& store, const std::string& project_id);
// Error: "basket_changes".
Result<void> basket_requests_check(const std::vector<PackageRequest>& requests);

// The caller holds the basket lock. A missing file is an empty basket.
// Errors: package_workspace_find's, metadata_json_read's, "basket_format", "basket_changes".
Result<std::vector<PackageRequest>> basket_file_read(Store& store, const std::string& project_id);
// The caller holds the basket lock. Errors: package_workspace_find's, "basket_changes", file_write_atomic's.
Result<void> basket_file_write(Store& store, const std::string& project_id, std::vector<PackageRequest> requests);

// One lock for every basket of the process; not re-entrant. Error: "basket_lock".
Result<PoisonMutex::Guard> basket_lock_acquire();

Result<std::vector<PackageRequest>> basket_read(Store& store, const std::string& project_id);
Result<void> basket_write(Store& store, const std::string& project_id, std::vector<PackageRequest> requests);

// A list of requests (object or array form) from a generic value; the
// error carries the record reader's text.
Result<std::vector<PackageRequest>> basket_requests_from_value(const json::Value& value);

// The basket as a compact JSON array.
std::string basket_serialize_compact(const std::vector<PackageRequest>& requests);

}  // namespace quenlow
