// update_status, update_check, update_download, update_staged and update_install.
#include "dispatch/operation.hpp"
#include "dispatch/workspace_guards.hpp"
#include "main/dispatcher.hpp"
#include "updates/installer_handoff.hpp"
#include "updates/update_check.hpp"
#include "updates/update_download.hpp"
#include "updates/update_status.hpp"

namespace quenlow {

void commands_register_updates() {
  auto& table = command_table();
  table["update_status"] = [](CommandCall& call) {
    call.run_with_store([](std::shared_ptr<Store> store) -> Result<std::string> {
      return answer_json(TRY(update_status_read(*store)));
    });
  };
  table["update_check"] = [](CommandCall& call) {
    call.run_with_store([](std::shared_ptr<Store> store) -> Result<std::string> {
      return answer_json(TRY(update_check_run(*store)));
    });
  };
  table["update_download"] = [](CommandCall& call) {
    auto id = call.arg<std::string>("id");
    if (!id) return;
    // This form takes two functions in place of a kind and a workspace id. The first is handed the
    // runtime as an argument and so captures nothing; the second does the download and holds its
    // own copy of the update id.
    call.run_operation(
        [](Runtime& runtime, Store& store, const OperationLaunch& launch) {
          return update_download_start(*runtime.monitor, store.path, *runtime.workspace_action_lock, launch);
        },
        [id = *id](Store& store, OperationEntry& operation) -> OperationOutcome {
          auto staged = update_download_run(store, id, operation);
          if (!staged) return std::unexpected(staged.error());
          return std::optional<std::string>(path_display(*staged));
        });
  };
  table["update_staged"] = [](CommandCall& call) {
    auto id = call.arg<std::string>("id");
    if (!id) return;
    call.run_with_store([id = *id](std::shared_ptr<Store> store) -> Result<std::string> {
      return answer_json(TRY(staged_update_inspect(*store, id)));
    });
  };
  table["update_install"] = [](CommandCall& call) {
    auto id = call.arg<std::string>("id");
    if (!id) return;
    auto runtime = call.runtime().shared_from_this();
    call.run_with_store([runtime, id = *id](std::shared_ptr<Store> store) -> Result<std::string> {
      // A refused guard or a failed handoff returns here, so the program is not told to quit
      // unless the handoff succeeded. The inner function borrows store and id by reference, so it
      // must finish within this call.
      TRYV(update_install_guarded(*runtime->monitor, *runtime->workspace_action_lock,
                                  [&] { return installer_handoff(*store, id); }));
      // quit may be unset; then the program runs on and the answer is still null. When set, it is
      // called before the answer is returned, so it must itself return for the caller to get one.
      if (runtime->quit) runtime->quit();
      return answer_null();
    });
  };
}

}  // namespace quenlow
