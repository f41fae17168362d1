// Update all: an update request for every locked package the basket does not
// name yet, a review of the merged basket, and the merged basket saved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "resolver/review_plan.hpp"
#include "store/store.hpp"

namespace quenlow {

struct BasketPlan {
  ReviewPlan plan;
  std::uint32_t added = 0;      // update requests appended by this run
  std::uint32_t preserved = 0;  // requests the basket held before
  std::vector<std::string> notices;

  QUENLOW_JSON(BasketPlan, Missing::RequireNonOptional, Unknown::Ignore, plan, added, preserved, notices)
};

// The caller holds the workspace action lock and the cache action lock; the
// run holds the basket lock throughout. Errors: "basket_lock",
// "project_missing", "package_id", "package_update", "basket_changes" and
// those of the basket file, library, manifest, catalog and review.
Result<BasketPlan> basket_update_all_run(Store& store, const std::string& project_id);

}  // namespace quenlow
