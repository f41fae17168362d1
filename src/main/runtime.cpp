/*
 * Builds the shared application state and opens the store lazily. A data directory that cannot be
 * located does not stop construction: the error stays in data_dir, the monitor is made without a
 * folder, and store_get later hands that error to its callers.
 */
#include "main/runtime.hpp"

#include "editors/unity_batch.hpp"

namespace quenlow {

std::filesystem::path program_folder() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An unreadable link gives an empty path rather than an error.
  return ec ? std::filesystem::path() : self.parent_path();
}

std::shared_ptr<Runtime> runtime_new(EventSink emit, std::filesystem::path resource_dir) {
  auto runtime = std::make_shared<Runtime>();
  runtime->data_dir = data_directory_locate();
  // Unity runs a killed predecessor could not end (its guardians end them all
  // but for a guardian killed as well).
  if (runtime->data_dir) unity_batch_leftovers_end(*runtime->data_dir);
  runtime->monitor = operation_monitor_new(runtime->data_dir ? std::optional<std::filesystem::path>(*runtime->data_dir) : std::nullopt);
  runtime->workspace_action_lock = std::make_shared<PoisonMutex>("workspace_state", "The action lock is unavailable.");
  runtime->cache_action_lock = std::make_shared<PoisonMutex>("cache_lock", "The cache action lock is unavailable. Restart Quenlow.");
  runtime->editor_sessions = std::make_shared<EditorSessions>(window_system_default());
  // An empty sink becomes a no-op, so users of the runtime can emit without testing it.
  runtime->emit = emit ? std::move(emit) : [](std::string_view, std::string_view) {};
  runtime->resource_dir = std::move(resource_dir);
  return runtime;
}

Result<std::shared_ptr<Store>> store_get(Runtime& runtime) {
  // Held across store_open too, so two simultaneous first callers cannot both open the store.
  std::unique_lock lock(runtime.store_slot_lock);
  if (runtime.store_slot) return runtime.store_slot;
  if (!runtime.data_dir) return std::unexpected(runtime.data_dir.error());
  auto store = TRY(store_open(*runtime.data_dir));
  runtime.store_slot = store;
  return store;
}

}  // namespace quenlow
