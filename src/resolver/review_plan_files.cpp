/*
 * Builds a review plan for one library workspace and stores it as JSON under the plan's own id,
 * then loads stored plans by that id. Writing is the last step, so an earlier failure returns
 * before a review file appears.
 */
#include "resolver/review_plan_files.hpp"

#include "core/ids.hpp"
#include "files/file_helpers.hpp"
#include "files/metadata_read.hpp"
#include "resolver/review_plan_build.hpp"

namespace quenlow {

Result<ReviewPlan> review_plan_create(Store& store, const std::string& project_id, std::vector<PackageRequest> requests,
                                      bool repair) {
  if (requests.size() > kReviewChangesMax) {
    return std::unexpected(error_new("change_count", "Review at most 1,000 direct package changes at a time."));
  }
  // `workspace` is a pointer found through `library`, which has to stay alive until the plan is
  // built.
  const Library library = TRY(library_load(store));
  const ProjectRecord* workspace =
      TRY(library_workspace_find(library, project_id, "That workspace is no longer in your library."));
  ReviewPlan plan = TRY(review_plan_build(store, *workspace, std::move(requests), repair));
  TRYV(file_write_atomic(store.path / "reviews" / (plan.id + ".json"), review_plan_serialize_pretty(plan)));
  return plan;
}

Result<ReviewPlan> review_plan_read(Store& store, const std::string& plan_id) {
  // The id becomes a file name, so it is checked before it joins a path.
  if (!id_is_valid(plan_id)) return std::unexpected(error_new("review_id", "Invalid review identifier."));
  json::Value value = TRY(metadata_json_read(store.path / "reviews" / (plan_id + ".json")));
  auto plan = review_plan_from_value(value);
  if (!plan) {
    return std::unexpected(
        error_new("review_format", "This package review could not be read: " + plan.error().message));
  }
  return std::move(*plan);
}

}  // namespace quenlow
