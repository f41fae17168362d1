// basket_get, basket_save, package_review and basket_update_all.
#include "dispatch/workspace_guards.hpp"
#include "main/dispatcher.hpp"
#include "packages/basket.hpp"
#include "packages/update_all.hpp"
#include "resolver/review_plan_files.hpp"

namespace quenlow {

void commands_register_packages() {
  auto& table = command_table();
  table["basket_get"] = [](CommandCall& call) {
    auto project_id = call.arg<std::string>("projectId");
    if (!project_id) return;
    call.run_with_store([project_id = std::move(*project_id)](std::shared_ptr<Store> store) -> Result<std::string> {
      return basket_serialize_compact(TRY(basket_read(*store, project_id)));
    });
  };
  table["basket_save"] = [](CommandCall& call) {
    auto project_id = call.arg<std::string>("projectId");
    if (!project_id) return;
    // Taken as a generic value first, so a repeated key keeps its last value.
    auto value = call.arg<json::Value>("requests");
    if (!value) return;
    // The second decoding step also runs on the calling thread, so a malformed request list never
    // reaches the pool or the stored basket.
    auto requests = basket_requests_from_value(*value);
    if (!requests) {
      // Gives the same form of rejection as a failed arg, beginning with: invalid args `requests`
      // for command `basket_save`.
      call.reject_argument("requests", requests.error().message);
      return;
    }
    call.run_with_store([project_id = std::move(*project_id),
                         requests = std::move(*requests)](std::shared_ptr<Store> store) mutable {
      return answer_void(basket_write(*store, project_id, std::move(requests)));
    });
  };
  table["package_review"] = [](CommandCall& call) {
    auto project_id = call.arg<std::string>("projectId");
    if (!project_id) return;
    // Required, with no default: a call without it is rejected, not treated as false.
    auto repair = call.arg<bool>("repair");
    if (!repair) return;
    call.run_with_store([project_id = std::move(*project_id), repair = *repair](std::shared_ptr<Store> store)
                            -> Result<std::string> {
      // The review is made from the stored basket, not from requests in this call, so changes must
      // be saved with basket_save first.
      std::vector<PackageRequest> requests = TRY(basket_read(*store, project_id));
      return review_plan_serialize_compact(TRY(review_plan_create(*store, project_id, std::move(requests), repair)));
    });
  };
  // Lock order: workspace action lock, cache action lock, then (inside the
  // run) the basket lock; each library read takes the library locks last.
  table["basket_update_all"] = [](CommandCall& call) {
    auto project_id = call.arg<std::string>("projectId");
    if (!project_id) return;
    auto runtime = call.runtime().shared_from_this();
    call.run_with_store([runtime, project_id = std::move(*project_id)](std::shared_ptr<Store> store)
                            -> Result<std::string> {
      // Both guards live until the lambda returns and are released in reverse order, the cache
      // lock first. If this one refuses, the cache lock is never waited for.
      auto action = TRY(basket_update_all_guard(*runtime->monitor, *runtime->workspace_action_lock, project_id));
      auto cache = TRY(runtime->cache_action_lock->lock());
      return answer_json(TRY(basket_update_all_run(*store, project_id)));
    });
  };
}

}  // namespace quenlow
