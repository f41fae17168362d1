// package_apply: starts the Dispatch operation that applies a stored review.
#include "dispatch/operation_worker.hpp"
#include "dispatch/workspace_guards.hpp"
#include "editors/editor_sessions.hpp"
#include "main/dispatcher.hpp"
#include "packages/package_apply.hpp"
#include "resolver/review_plan_files.hpp"

namespace quenlow {

void commands_register_package_apply() {
  auto& table = command_table();
  table["package_apply"] = [](CommandCall& call) {
    auto plan_id = call.arg<std::string>("planId");
    if (!plan_id) return;
    auto runtime = call.runtime().shared_from_this();
    call.run_with_store([runtime, plan_id = *plan_id](std::shared_ptr<Store> store) -> Result<std::string> {
      ReviewPlanWorkspace plan_workspace = [&](std::string_view id) -> Result<std::string> {
        return TRY(review_plan_read(*store, std::string(id))).projectId;
      };
      OperationLaunch launch = [&](OperationEntryRef entry) -> Result<std::string> {
        OperationRun run = [store, plan_id](OperationEntry& operation) -> OperationOutcome {
          auto applied = package_apply_run(*store, plan_id, operation);
          if (!applied) return std::unexpected(applied.error());
          return std::optional<std::string>();
        };
        return operation_worker_start(blocking_pool(), std::move(entry), std::move(run), runtime->emit);
      };
      std::string id = TRY(package_apply_start(*runtime->monitor, store->path, editor_session_lister(runtime->editor_sessions),
                                               *runtime->workspace_action_lock, plan_workspace, plan_id, launch));
      return answer_json(id);
    });
  };
}

}  // namespace quenlow
