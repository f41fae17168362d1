// cache_inventory and cache_clear.
#include "cache/cache_review.hpp"
#include "dispatch/workspace_guards.hpp"
#include "main/dispatcher.hpp"

namespace quenlow {

void commands_register_cache() {
  auto& table = command_table();
  table["cache_inventory"] = [](CommandCall& call) {
    // The body runs on the pool after the handler has returned, so it shares ownership of the
    // runtime.
    auto runtime = call.runtime().shared_from_this();
    call.run_with_store([runtime](std::shared_ptr<Store> store) -> Result<std::string> {
      // Held while the inventory is built and answered; cache_clear hands this same lock to its
      // guard.
      auto guard = TRY(runtime->cache_action_lock->lock());
      CacheInventory inventory = TRY(cache_inventory_build(*store));
      // A running operation only disables clearing; the sizes still show.
      if (auto busy = operation_busy_check(*runtime->monitor); !busy) inventory.busyReason = busy.error().message;
      return answer_json(inventory);
    });
  };
  // Both arguments are required, and a failed decode has already rejected the call, so the handler
  // just returns.
  table["cache_clear"] = [](CommandCall& call) {
    auto kind = call.arg<CacheKind>("kind");
    if (!kind) return;
    auto fingerprint = call.arg<std::string>("fingerprint");
    if (!fingerprint) return;
    auto runtime = call.runtime().shared_from_this();
    call.run_with_store([runtime, kind = *kind, fingerprint = *fingerprint](std::shared_ptr<Store> store) -> Result<std::string> {
      // The guard's result lives until the lambda returns, so whatever it holds covers the whole
      // clearing. If the guard refuses, its error is the answer and nothing is cleared.
      auto locks = TRY(cache_clear_guard(*runtime->monitor, *runtime->workspace_action_lock, *runtime->cache_action_lock));
      return answer_json(TRY(cache_category_clear(*store, kind, fingerprint)));
    });
  };
}

}  // namespace quenlow
