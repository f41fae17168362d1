// Stored review plans: reviews/<id>.json in the data directory, written once
// by a review and read back by the apply.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"
#include "resolver/package_request.hpp"
#include "resolver/review_plan.hpp"
#include "store/store.hpp"

namespace quenlow {

inline constexpr std::size_t kReviewChangesMax = 1000;

// Resolves the requests for the library's workspace of that id and stores the
// plan. Errors: "change_count", "project_missing", "review_save", and those of
// library_load, review_plan_build and file_write_atomic.
Result<ReviewPlan> review_plan_create(Store& store, const std::string& project_id, std::vector<PackageRequest> requests,
                                      bool repair);

// Errors: "review_id", "review_format", and those of metadata_json_read (a
// plan that does not exist: "filesystem").
Result<ReviewPlan> review_plan_read(Store& store, const std::string& plan_id);

}  // namespace quenlow
