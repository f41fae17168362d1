// The shared state of the running application and the one way commands
// reach the library store.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/lock.hpp"
#include "dispatch/operation_monitor.hpp"
#include "dispatch/operation_worker.hpp"
#include "editors/editor_sessions.hpp"
#include "store/store.hpp"

namespace quenlow {

struct Runtime : std::enable_shared_from_this<Runtime> {
  Result<std::filesystem::path> data_dir;
  std::shared_ptr<OperationMonitor> monitor;
  std::shared_ptr<PoisonMutex> workspace_action_lock;
  std::shared_ptr<PoisonMutex> cache_action_lock;
  // The Unity processes started for workspaces (never saved).
  std::shared_ptr<EditorSessions> editor_sessions;
  EventSink emit;
  // Folder of the application's bundled resources (licence notices).
  std::filesystem::path resource_dir;

  // Ends the application after a successful update hand-off (the window's
  // orderly exit); unset where there is no window.
  std::function<void()> quit;

  std::mutex store_slot_lock;
  std::shared_ptr<Store> store_slot;
};

// The folder of the running executable (its bundled resources live there).
std::filesystem::path program_folder();

// Locates the data directory and builds the monitor, locks and empty store slot.
std::shared_ptr<Runtime> runtime_new(EventSink emit, std::filesystem::path resource_dir);

// Opens the store on first use; later calls share it. A failed opening is
// retried by the next caller.
Result<std::shared_ptr<Store>> store_get(Runtime& runtime);

}  // namespace quenlow
