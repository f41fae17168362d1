// Settings, activity, workspace forgetting and library recovery.
#include "dispatch/workspace_guards.hpp"
#include "main/dispatcher.hpp"
#include "store/library_recovery.hpp"
#include "store/settings.hpp"

namespace quenlow {

namespace {

// Reads one argument of type T and hands it to body, so the four commands that use it differ just
// in key, type and function. The key is used before this returns and is not captured, so a view is
// enough; body is a plain function pointer, copied into the closure.
template <class T>
void preferences_command(CommandCall& call, std::string_view key, Result<void> (*body)(Store&, const T&)) {
  auto value = call.arg<T>(key);
  if (!value) return;
  call.run_with_store([value = std::move(*value), body](std::shared_ptr<Store> store) { return answer_void(body(*store, value)); });
}

}  // namespace

void commands_register_store() {
  auto& table = command_table();
  table["library_display_save"] = [](CommandCall& call) { preferences_command<LibraryDisplay>(call, "display", library_display_save); };
  table["preferences_save"] = [](CommandCall& call) { preferences_command<Preferences>(call, "preferences", preferences_save); };
  table["onboarding_save"] = [](CommandCall& call) { preferences_command<Preferences>(call, "preferences", onboarding_save); };
  table["onboarding_finish"] = [](CommandCall& call) { preferences_command<Preferences>(call, "preferences", onboarding_finish); };
  table["activity_clear"] = [](CommandCall& call) {
    call.run_with_store([](std::shared_ptr<Store> store) { return answer_void(library_activity_clear(*store)); });
  };
  table["workspace_forget"] = [](CommandCall& call) {
    auto id = call.arg<std::string>("id");
    if (!id) return;
    // Shared ownership keeps the runtime, and with it the monitor and the lock, alive until the
    // body has run. It works because invoke_handler is given the runtime in a shared_ptr.
    auto runtime = call.runtime().shared_from_this();
    call.run_with_store([runtime, id = *id](std::shared_ptr<Store> store) -> Result<std::string> {
      auto guard = TRY(workspace_forget_guard(*runtime->monitor, *runtime->workspace_action_lock, id));
      return answer_void(library_workspace_forget(*store, id));
    });
  };
  table["library_recovery_preview"] = [](CommandCall& call) {
    auto runtime = call.runtime().shared_from_this();
    // Started without a store: the inspection works on the data directory itself.
    call.run([runtime]() -> Result<std::string> {
      // data_dir holds either the path or an error, so it must be tested before it is read. The
      // error is copied, not moved, because later commands read the same runtime.
      if (!runtime->data_dir) return std::unexpected(runtime->data_dir.error());
      return answer_json(TRY(library_recovery_inspect(*runtime->data_dir)));
    });
  };
  table["library_recovery_apply"] = [](CommandCall& call) {
    auto fingerprint = call.arg<std::string>("fingerprint");
    if (!fingerprint) return;
    auto runtime = call.runtime().shared_from_this();
    call.run([runtime, fingerprint = *fingerprint]() -> Result<std::string> {
      if (!runtime->data_dir) return std::unexpected(runtime->data_dir.error());
      // Asked for after the directory test, so a missing directory is reported without it, and
      // held until the restore is done and its answer written.
      auto guard = TRY(library_recovery_apply_guard(*runtime->monitor, *runtime->workspace_action_lock));
      return answer_json(TRY(library_snapshot_restore(*runtime->data_dir, fingerprint)));
    });
  };
}

}  // namespace quenlow
