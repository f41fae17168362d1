// Dispatch: the in-process registry of long-running workspace operations.
// The live record is kept in memory and saved as its history file on every
// change but progress, which is saved on a change of phase and at most every
// 250 ms; the final record is always saved. The saved history is read back on
// the first use after start-up.
//
// Lock order: history initialization lock, then the operation map lock, then
// one operation lock at a time, then an operation's save mutex or its view
// lock. Reporting calls take only their operation lock, and write the history
// file after releasing it; only the final save is made under the operation
// lock, so that no one sees an operation finished before its file says so.
// Lists and the refusals of starts read each operation's view instead, a copy
// replaced with every change (the final one once saved), so they never wait
// for a save. The map lock guards the map alone: history files are read and
// written after it is released.
//
// An operation is listed, cancellable and busy only once its first record is
// saved; until then only the refusals of other starts count it.
//
// Several processes may share a data directory: a record another live
// runtime runs is shown as it stands in its file, and becomes "interrupted"
// only once that runtime is gone.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancelled.hpp"  // the check points' error
#include "core/error.hpp"
#include "core/lock.hpp"
#include "dispatch/operation.hpp"

namespace quenlow {

inline constexpr std::chrono::milliseconds kProgressSaveInterval{250};

// Tests only: runs before each history save of a record, with the copy saved.
inline std::function<void(const Operation&)> operation_history_save_for_tests;

// Shared by the monitor's map and the operation's worker.
struct OperationEntry {
  OperationEntry(std::filesystem::path data_dir, Operation record, bool foreign = false);

  const std::filesystem::path data_dir;  // the history file is saved under it
  PoisonMutex lock;                      // guards the members up to `saved_at`
  Operation record;
  // Run by another runtime that was alive when the history was read: the
  // record is refreshed from its file, never written, until that ends. Set
  // only at construction and cleared under `lock`; read without it.
  std::atomic<bool> foreign = false;
  std::uint64_t changes = 0;  // changes made to the record so far
  std::chrono::steady_clock::time_point saved_at{};  // when a save was last started
  std::atomic<bool> cancel_requested{false};  // set by operation_cancel, never cleared

  std::mutex save_mutex;      // one history write at a time, taken without `lock`
  std::uint64_t written = 0;  // guarded by save_mutex: the change the file holds

  // `record` as others may see it, replaced under `lock`; held only to copy.
  std::mutex view_lock;
  std::shared_ptr<Operation> view;  // guarded by view_lock; never null
  // The first record is in its file (read from the history, or saved by the
  // start).
  std::atomic<bool> saved = false;
};

using OperationEntryRef = std::shared_ptr<OperationEntry>;

struct OperationMonitor {
  explicit OperationMonitor(std::optional<std::filesystem::path> data_dir);

  const std::optional<std::filesystem::path> data_dir;
  PoisonMutex map_lock;
  std::map<std::string, OperationEntryRef> operations;  // by id, bytewise
  PoisonMutex history_lock;
  bool history_loaded = false;  // guarded by history_lock
  std::atomic<bool> update_installing{false};
};

// Keeps new operations out while the update installer is handed off.
// Releasing it (explicitly or on destruction) clears the flag unless kept.
class UpdateInstallReservation {
 public:
  explicit UpdateInstallReservation(std::atomic<bool>& flag) : flag_(&flag) {}
  UpdateInstallReservation(UpdateInstallReservation&& other) noexcept
      : flag_(std::exchange(other.flag_, nullptr)), kept_(other.kept_) {}
  UpdateInstallReservation& operator=(UpdateInstallReservation&&) = delete;
  ~UpdateInstallReservation() { release(); }

  // The installer has started: the flag stays set until the process ends.
  void keep() { kept_ = true; }
  bool kept() const { return kept_; }
  void release();

 private:
  std::atomic<bool>* flag_;
  bool kept_ = false;
};

// Success with an optional result path (as text), or the error that ended it.
using OperationOutcome = Result<std::optional<std::string>>;

// A monitor without a (usable) data directory keeps no history. A relative
// or empty path counts as none: the history must never land in the working
// directory.
std::shared_ptr<OperationMonitor> operation_monitor_new(std::optional<std::filesystem::path> data_dir);

Result<void> operation_history_ensure_loaded(OperationMonitor& monitor);

// Registers a "running" operation and saves its history file; refuses while
// the update installer is being opened or another operation of the same
// workspace runs ("workspace_busy"), one still being registered included.
Result<OperationEntryRef> operation_start(OperationMonitor& monitor, const std::filesystem::path& data_dir,
                                          std::string_view kind, std::optional<std::string> projectId,
                                          std::string_view title);

Result<Operation> operation_snapshot(OperationEntry& entry);

// Sets the figures in memory; they are saved when the phase changes, at most
// every 250 ms otherwise, and with every later saved change.
Result<void> operation_progress_set(OperationEntry& entry, std::string_view phase, std::uint64_t completed,
                                    std::uint64_t total, std::uint64_t bytes, std::string message);

// Check points: the cancellation error once a cancel was requested.
Result<void> operation_preparing_begin(OperationEntry& entry);
// After it the operation can no longer be cancelled (phase "committing").
Result<void> operation_commit_begin(OperationEntry& entry);
// For polls inside long loops; reads the flag without a lock.
bool operation_cancel_requested(const OperationEntry& entry);

Result<void> operation_log_path_set(OperationEntry& entry, const std::filesystem::path& file);
Result<void> operation_recovery_path_set(OperationEntry& entry, const std::filesystem::path& folder);
Result<void> operation_recovery_path_clear(OperationEntry& entry);
// Names (and saves) the folder a run is about to publish, before it exists
// there: a run killed between publishing and registering it still points at
// it. `std::nullopt` takes the name back (a publish that failed).
Result<void> operation_result_path_set(OperationEntry& entry, const std::optional<std::filesystem::path>& result);
// A folder left on purpose for the user, with the line that says why (the
// record's `message`, kept through the finish).
Result<void> operation_kept_set(OperationEntry& entry, const std::filesystem::path& folder, std::string message);

// Ends the operation: "completed" (phase "done"), "cancelled" for the code
// "cancelled", else "failed" with the error's message. The final record is
// saved before anyone can see it. Never fails: a failed save is appended to
// the in-memory `error` text.
void operation_finish(OperationEntry& entry, const OperationOutcome& outcome);

// Requests cancellation of a running operation that is still cancellable.
Result<void> operation_cancel(OperationMonitor& monitor, std::string_view id);

// Re-points other operations whose recoveryPath is `previous` at `retained`.
Result<void> operation_recovery_resolve(OperationMonitor& monitor, const std::filesystem::path& previous,
                                        const std::filesystem::path& retained, std::string_view except_id);

// Every saved record, newest startedAt first; equal stamps in ascending id
// order. An operation's final record shows once it is saved.
Result<std::vector<Operation>> operation_list(OperationMonitor& monitor);

// Fails while anything listed runs (before changing library storage as a
// whole).
Result<void> operation_busy_check(OperationMonitor& monitor);
Result<bool> operation_running_for_workspace(OperationMonitor& monitor, std::string_view workspace_id);

// Refused while anything runs, an operation still being registered included:
// it passed its own check of the flag and would run beside the installer.
Result<UpdateInstallReservation> update_install_reserve(OperationMonitor& monitor);

// Paths equal component by component (separators and "." ignored).
bool operation_paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quenlow
