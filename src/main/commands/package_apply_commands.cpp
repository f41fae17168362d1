// package_apply: starts the Dispatch operation that applies a stored review.
#include "main/dispatcher.hpp"
#include "packages/package_apply.hpp"
#include "resolver/review_plan_files.hpp"

namespace quenlow {

void commands_register_package_apply() {
  auto& table = command_table();
  table["package_apply"] = [](CommandCall& call) {
    auto plan_id = call.arg<std::string>("planId");
    if (!plan_id) return;
    // Each closure owns a copy of the plan id: the first runs while the operation is registered,
    // the second later in the worker, when the first may be gone.
    call.run_operation(
        [plan_id = *plan_id](Runtime& runtime, Store& store, const OperationLaunch& launch) {
          // Finds the project a plan belongs to. It refers to the store by reference, so it must
          // not be kept beyond package_apply_start.
          ReviewPlanWorkspace plan_workspace = [&](std::string_view id) -> Result<std::string> {
            return TRY(review_plan_read(store, std::string(id))).projectId;
          };
          return package_apply_start(*runtime.monitor, store.path, editor_session_lister(runtime.editor_sessions),
                                     *runtime.workspace_action_lock, plan_workspace, plan_id, launch);
        },
        [plan_id = *plan_id](Store& store, OperationEntry& operation) -> OperationOutcome {
          auto applied = package_apply_run(store, plan_id, operation);
          if (!applied) return std::unexpected(applied.error());
          // Success carries no text, so the outcome is an empty optional; workspace_create fills
          // it with a path.
          return std::optional<std::string>();
        });
  };
}

}  // namespace quenlow
