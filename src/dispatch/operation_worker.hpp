// The frame every long operation runs in: the module's run function on a
// pool thread, exceptions turned into "operation_panic", exactly one
// operation_finish, then one "quenlow:workspace-changed" event.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/blocking_pool.hpp"
#include "dispatch/operation_monitor.hpp"

namespace quenlow {

inline constexpr std::string_view kWorkspaceChangedEvent = "quenlow:workspace-changed";

// The module operation: reports through the entry and answers success with
// an optional result path, or an AppError ("cancelled" ends it cancelled).
using OperationRun = std::function<OperationOutcome(OperationEntry&)>;
// Emits an event to every window: name and JSON payload text. Failures are
// the sink's own; the worker ignores them.
using EventSink = std::function<void(std::string_view name, std::string_view payload_json)>;

AppError operation_panic_error();
// No thread could be started for the worker; the operation ends "failed".
AppError operation_spawn_error(std::string_view reason);

// Runs the worker on the calling thread: run, finish, emit. The run function
// (and whatever it captured) is released before the operation is finished.
void operation_worker_run(const OperationEntryRef& entry, OperationRun run, const EventSink& emit);

// Hands the worker to the pool and answers the operation's id at once.
Result<std::string> operation_worker_start(BlockingPool& pool, OperationEntryRef entry, OperationRun run,
                                           EventSink emit);

// The recovery worker's extra step after its module call: operations whose
// recoveryPath named the transaction folder <R>/../../transactions/<journal>
// now point at the retained folder R. Returns the final outcome.
OperationOutcome operation_recovery_outcome(OperationMonitor& monitor, OperationEntry& entry,
                                            std::string_view journal_id, OperationOutcome outcome);

}  // namespace quenlow
