// recovery_list, recovery_preview and recovery_apply: review and settle the
// interrupted changes of the library's workspaces.
#include "main/dispatcher.hpp"
#include "recovery/recovery_apply.hpp"
#include "recovery/recovery_list.hpp"
#include "recovery/recovery_review.hpp"

namespace quenlow {

// Each handler unwraps its arguments before it starts any work. A missing one ends it with a bare
// return, so the reader that failed must already have answered. The bodies capture copies and not
// the call, which is a local of invoke_handler and gone once that returns.
void commands_register_recovery() {
  auto& table = command_table();
  table["recovery_list"] = [](CommandCall& call) {
    // There are two levels of optional here. The test below asks whether the argument could be
    // read; the inner value may still be nullopt and goes on to recovery_list_build as it is.
    auto project_id = call.arg_or<std::optional<std::string>>("projectId", std::nullopt);
    if (!project_id) return;
    call.run_with_store([project_id = *project_id](std::shared_ptr<Store> store) -> Result<std::string> {
      return recovery_list_serialize(TRY(recovery_list_build(*store, project_id)));
    });
  };
  table["recovery_preview"] = [](CommandCall& call) {
    auto project_id = call.arg<std::string>("projectId");
    if (!project_id) return;
    // The transaction id names a folder: a NUL in it is refused like a path's.
    auto id = call.path_arg("id");
    if (!id) return;
    call.run_with_store([project_id = *project_id, id = *id](std::shared_ptr<Store> store) -> Result<std::string> {
      return recovery_review_serialize(TRY(recovery_preview_build(*store, project_id, id)));
    });
  };
  table["recovery_apply"] = [](CommandCall& call) {
    auto project_id = call.arg<std::string>("projectId");
    if (!project_id) return;
    auto id = call.path_arg("id");
    if (!id) return;
    auto fingerprint = call.arg<std::string>("fingerprint");
    if (!fingerprint) return;
    auto action = call.arg<RecoveryAction>("action");
    if (!action) return;
    // The monitor is copied into the body because the worker is handed just a store and an
    // operation, yet the outcome needs it. The fingerprint goes on without being compared here,
    // and a failed run returns before the outcome is built.
    call.run_operation(operation_kind::recovery, *project_id,
                       [monitor = call.runtime().monitor, project_id = *project_id, id = *id, fingerprint = *fingerprint,
                        action = *action](Store& store, OperationEntry& operation) -> OperationOutcome {
                         auto history = recovery_apply_run(store, project_id, id, fingerprint, action, operation);
                         if (!history) return std::unexpected(history.error());
                         return operation_recovery_outcome(*monitor, operation, id,
                                                           std::optional<std::string>(path_display(*history)));
                       });
  };
}

}  // namespace quenlow
