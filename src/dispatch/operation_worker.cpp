/*
 * Carries a registered operation from hand-over to its final record. operation_worker_start takes
 * the id from a snapshot and passes the rest to the pool, where operation_worker_run calls the
 * module, ends the record and announces the change. A start that fails ends the record as well.
 * operation_recovery_outcome serves recovery runs, re-pointing other records before the run's
 * success is reported.
 */
#include "dispatch/operation_worker.hpp"

#include <utility>

namespace quenlow {

AppError operation_spawn_error(std::string_view reason) {
  return error_new("operation_spawn", "Quenlow could not start this operation: " + std::string(reason));
}

AppError operation_panic_error() {
  return error_new("operation_panic", "This operation stopped unexpectedly. Its available recovery files have been kept.");
}

void operation_worker_run(const OperationEntryRef& entry, OperationRun run, const EventSink& emit) {
  OperationOutcome outcome = std::unexpected(operation_panic_error());
  try {
    outcome = run(*entry);
  } catch (...) {
    // What the failure carried is dropped; files the module wrote stay.
    outcome = std::unexpected(operation_panic_error());
  }
  // An exception while the captures are destroyed is swallowed, so that the finish below is still
  // reached.
  try {
    run = nullptr;
  } catch (...) {
  }
  operation_finish(*entry, outcome);
  if (emit) {
    try {
      emit(kWorkspaceChangedEvent, "null");
    } catch (...) {
    }
  }
}

Result<std::string> operation_worker_start(BlockingPool& pool, OperationEntryRef entry, OperationRun run,
                                           EventSink emit) {
  // A registered operation that never runs must still end, or it would stay
  // "running" and keep its workspace busy until a restart.
  auto snapshot = operation_snapshot(*entry);
  if (!snapshot) {
    operation_finish(*entry, std::unexpected(snapshot.error()));
    return std::unexpected(snapshot.error());
  }
  try {
    // The closure copies `entry` instead of moving it, so the handler below can still finish the
    // record when spawn throws.
    pool.spawn([entry, run = std::move(run), emit]() mutable {
      operation_worker_run(entry, std::move(run), emit);
      entry.reset();
    });
  } catch (const std::exception& failure) {
    AppError error = operation_spawn_error(failure.what());
    operation_finish(*entry, std::unexpected(error));
    try {
      if (emit) emit(kWorkspaceChangedEvent, "null");
    } catch (...) {
    }
    return std::unexpected(std::move(error));
  }
  return snapshot->id;
}

OperationOutcome operation_recovery_outcome(OperationMonitor& monitor, OperationEntry& entry,
                                            std::string_view journal_id, OperationOutcome outcome) {
  if (!outcome || !*outcome) return outcome;
  std::filesystem::path retained(**outcome);
  // "<folder>/" names the folder itself.
  while (!retained.has_filename() && retained.has_relative_path()) retained = retained.parent_path();
  // With "/w/meta/history/r1", `history` is "/w/meta/history", `metadata` is "/w/meta" and the
  // transaction folder is "/w/meta/transactions/<journal_id>". A path such as "/r1" is refused,
  // because its parent is the root.
  const std::filesystem::path history = retained.parent_path();
  if (!retained.has_parent_path() || history == retained || !history.has_parent_path() ||
      history.parent_path() == history)
    return std::unexpected(
        error_new("recovery_history", "The retained history path has no workspace metadata folder."));
  const std::filesystem::path metadata = history.parent_path();
  const std::filesystem::path transaction = metadata / "transactions" / std::string(journal_id);
  // A failure in this or the next step replaces the run's success with an error.
  Operation self = TRY(operation_snapshot(entry));
  TRYV(operation_recovery_resolve(monitor, transaction, retained, self.id));
  return outcome;  // the retained folder as the run reported it
}

}  // namespace quenlow
