#include "dispatch/operation_monitor.hpp"

#include <algorithm>

#include "core/cancelled.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "dispatch/operation_history.hpp"
#include "files/file_helpers.hpp"
#include "platform/runtime_lease.hpp"

namespace quenlow {

namespace {

constexpr std::string_view kStateCode = "operation_state";
constexpr std::string_view kUnavailable = "The operation monitor is unavailable.";

// Texts from workers can carry bytes from file names; the history file must
// stay valid UTF-8 or the record would be lost at the next start.
std::string clean_text(std::string_view text) {
  return utf8_is_valid(text) ? std::string(text) : utf8_sanitize(text);
}
std::string clean_text(std::string text) { return utf8_is_valid(text) ? std::move(text) : utf8_sanitize(text); }

// ThreadSanitizer does not model standalone fences: under it the view's
// storage is never reused, so the reuse below cannot hide a real race.
#if defined(__SANITIZE_THREAD__)
#define QUENLOW_VIEW_REUSE 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUENLOW_VIEW_REUSE 0
#endif
#endif
#ifndef QUENLOW_VIEW_REUSE
#define QUENLOW_VIEW_REUSE 1
#endif

// Shows the record as it is now, under the entry's lock. A view still held
// by a reader (or a save in flight) stays as it was; one nobody holds has its
// storage reused, so reporting progress costs no allocation.
std::shared_ptr<const Operation> view_publish(OperationEntry& entry) {
  std::lock_guard guard(entry.view_lock);
#if QUENLOW_VIEW_REUSE
  if (entry.view.use_count() == 1) {
    // use_count() reads relaxed; the fence orders the last reader's copy,
    // released with its reference, before the writes below.
    std::atomic_thread_fence(std::memory_order_acquire);
    *entry.view = entry.record;
    return entry.view;
  }
#endif
  entry.view = std::make_shared<Operation>(entry.record);
  return entry.view;
}

std::shared_ptr<const Operation> view_read(OperationEntry& entry) {
  std::lock_guard guard(entry.view_lock);
  return entry.view;
}

AppError operation_missing() { return error_new("operation_missing", "That operation is no longer available."); }

// Writes a copy of the record taken as change number `change`, unless a later
// one has been written already: saves of one record never overlap, and the
// file never goes back to an older state.
Result<void> entry_write(OperationEntry& entry, const Operation& copy, std::uint64_t change) {
  std::lock_guard save(entry.save_mutex);
  if (change <= entry.written) return ok();
  if (operation_history_save_for_tests) operation_history_save_for_tests(copy);
  TRYV(operation_history_save(entry.data_dir, copy));
  entry.written = change;
  return ok();
}

// Runs `change` on the record under its lock, then saves a copy once the
// lock is released. The in-memory change stays even when the save fails.
template <class Change>
Result<void> entry_change(OperationEntry& entry, Change&& change) {
  std::shared_ptr<const Operation> copy;
  std::uint64_t number = 0;
  {
    auto guard = TRY(entry.lock.lock());
    TRYV(change(entry.record));
    number = ++entry.changes;
    entry.saved_at = std::chrono::steady_clock::now();
    copy = view_publish(entry);
  }
  return entry_write(entry, *copy, number);
}

// A record another runtime runs, as its file stands now; once that runtime
// is gone the record is interrupted and, being nobody else's, saved here.
Result<void> foreign_refresh(OperationEntry& entry) {
  // Never set again once cleared: this runtime's own records need no lock.
  if (!entry.foreign.load()) return ok();
  std::shared_ptr<const Operation> copy;
  std::uint64_t number = 0;
  {
    auto guard = TRY(entry.lock.lock());
    if (!entry.foreign.load()) return ok();
    if (auto current = operation_history_load(entry.data_dir, entry.record.id)) entry.record = std::move(*current);
    if (entry.record.status != operation_status::running) {
      entry.foreign.store(false);
      view_publish(entry);
      return ok();
    }
    auto check = operation_interrupt_if_gone(entry.record, [&] { return operation_history_load(entry.data_dir, entry.record.id); });
    if (check != GoneCheck::running) entry.foreign.store(false);
    copy = view_publish(entry);
    if (check != GoneCheck::interrupted) return ok();
    number = ++entry.changes;
  }
  return entry_write(entry, *copy, number);
}

// The entries the map holds now. The map lock guards the map alone: the
// disk work on its entries (a save, a foreign record's refresh) is done
// after it is released, on these references.
Result<std::vector<OperationEntryRef>> entries_copy(OperationMonitor& monitor) {
  auto map_guard = TRY(monitor.map_lock.lock());
  std::vector<OperationEntryRef> entries;
  entries.reserve(monitor.operations.size());
  for (const auto& [id, entry] : monitor.operations) entries.push_back(entry);
  return entries;
}

Result<void> foreign_refresh_all(OperationMonitor& monitor) {
  for (const OperationEntryRef& entry : TRY(entries_copy(monitor))) TRYV(foreign_refresh(*entry));
  return ok();
}

}  // namespace

OperationEntry::OperationEntry(std::filesystem::path data_dir_in, Operation record_in, bool foreign_in)
    : data_dir(std::move(data_dir_in)),
      lock(std::string(kStateCode), std::string(kUnavailable)),
      record(std::move(record_in)),
      foreign(foreign_in),
      view(std::make_shared<Operation>(record)) {}

OperationMonitor::OperationMonitor(std::optional<std::filesystem::path> data_dir_in)
    : data_dir(std::move(data_dir_in)),
      map_lock(std::string(kStateCode), std::string(kUnavailable)),
      history_lock(std::string(kStateCode), "The history initialization lock failed.") {}

void UpdateInstallReservation::release() {
  if (flag_ && !kept_) flag_->store(false);
  flag_ = nullptr;
}

bool operation_paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto significant = [](const std::filesystem::path& p) {
    std::vector<std::string> parts;
    for (const auto& part : p) {
      const std::string& text = part.native();
      if (text.empty() || text == ".") continue;
      parts.push_back(text);
    }
    return parts;
  };
  return a.is_absolute() == b.is_absolute() && significant(a) == significant(b);
}

std::shared_ptr<OperationMonitor> operation_monitor_new(std::optional<std::filesystem::path> data_dir) {
  if (data_dir && (data_dir->empty() || !data_dir->is_absolute())) data_dir.reset();
  return std::make_shared<OperationMonitor>(std::move(data_dir));
}

Result<void> operation_history_ensure_loaded(OperationMonitor& monitor) {
  auto history_guard = TRY(monitor.history_lock.lock());
  if (monitor.history_loaded) return ok();
  if (!monitor.data_dir) {
    monitor.history_loaded = true;
    return ok();
  }
  // The lease comes first: records and temporary files of other runtimes are
  // judged by theirs. A data directory not made yet holds no history.
  if (path_present(*monitor.data_dir)) (void)runtime_lease_take(*monitor.data_dir);
  // Temporary files whose writer is gone; another live runtime's stay.
  if (auto folder = operation_history_folder(*monitor.data_dir)) temp_files_sweep(*folder);
  std::vector<Operation> restored = TRY(operation_history_restore(*monitor.data_dir));
  {
    auto map_guard = TRY(monitor.map_lock.lock());
    std::map<std::string, OperationEntryRef> operations;
    for (Operation& record : restored) {
      std::string id = record.id;
      // Still running after the restore: another live runtime runs it.
      bool foreign = record.status == operation_status::running;
      auto entry = std::make_shared<OperationEntry>(*monitor.data_dir, std::move(record), foreign);
      entry->saved.store(true);  // read from its file
      operations.insert_or_assign(std::move(id), std::move(entry));
    }
    monitor.operations = std::move(operations);
  }
  monitor.history_loaded = true;
  return ok();
}

Result<OperationEntryRef> operation_start(OperationMonitor& monitor, const std::filesystem::path& data_dir,
                                          std::string_view kind, std::optional<std::string> projectId,
                                          std::string_view title) {
  TRYV(operation_history_ensure_loaded(monitor));
  if (monitor.data_dir && !operation_paths_equal(*monitor.data_dir, data_dir))
    return std::unexpected(error_new("operation_root", "The operation belongs to another data directory."));

  // Its records must name a runtime whose lease others can check. (A
  // relative data directory is refused by the save below.)
  if (data_dir.is_absolute()) {
    // The data directory may be a link the user made to a folder elsewhere.
    std::error_code ec;
    if (!std::filesystem::is_directory(data_dir, ec)) TRYV(folder_create_private(data_dir, "create data directory"));
    TRYV(runtime_lease_take(data_dir));
  }

  // Records of other runtimes as their files stand, read before the map lock.
  TRYV(foreign_refresh_all(monitor));

  const std::optional<std::string> workspace = projectId;
  Operation record;
  record.id = id_generate();
  record.kind = clean_text(kind);
  if (projectId) record.projectId = clean_text(std::move(*projectId));
  record.title = clean_text(title);
  record.status = operation_status::running;
  record.phase = operation_phase::queued;
  record.message = "Waiting to begin";
  record.startedAt = timestamp_now();
  record.cancellable = true;
  record.runtimeId = runtime_id();

  auto entry = std::make_shared<OperationEntry>(data_dir, std::move(record));
  const std::string id = entry->record.id;
  const std::shared_ptr<const Operation> copy = view_read(*entry);
  {
    // The refusals and the insertion under one hold of the map lock, so two
    // starts for one workspace cannot both pass. Views, not the operations'
    // locks: a final save in progress must hold up neither this start nor,
    // through the map lock, every list.
    auto map_guard = TRY(monitor.map_lock.lock());
    if (monitor.update_installing.load())
      return std::unexpected(
          error_new("update_installing", "Quenlow is opening its update installer. New operations cannot start."));
    for (const auto& [other_id, other_entry] : monitor.operations) {
      const std::shared_ptr<const Operation> other = view_read(*other_entry);
      if (other->status == operation_status::running && other->projectId && workspace &&
          *other->projectId == *workspace)
        return std::unexpected(
            error_new("workspace_busy", "Another operation is using this workspace. Check Dispatch for progress."));
    }
    entry->saved_at = std::chrono::steady_clock::now();
    entry->changes = 1;
    monitor.operations.insert_or_assign(id, entry);
  }
  // Nobody changes the record before it is handed back, so this first save
  // needs no lock. Until it has succeeded the operation is not shown to
  // anyone; one whose file could not be written is taken out.
  if (auto saved = entry_write(*entry, *copy, 1); !saved) {
    if (auto map_guard = monitor.map_lock.lock()) monitor.operations.erase(id);
    return std::unexpected(std::move(saved.error()));
  }
  entry->saved.store(true);
  return entry;
}

Result<Operation> operation_snapshot(OperationEntry& entry) {
  auto guard = TRY(entry.lock.lock());
  return entry.record;
}

Result<void> operation_progress_set(OperationEntry& entry, std::string_view phase, std::uint64_t completed,
                                    std::uint64_t total, std::uint64_t bytes, std::string message) {
  std::shared_ptr<const Operation> copy;
  std::uint64_t number = 0;
  {
    auto guard = TRY(entry.lock.lock());
    Operation& record = entry.record;
    const bool new_phase = record.phase != phase;
    record.phase = clean_text(phase);
    record.completed = completed;
    record.total = total;
    record.bytes = bytes;
    record.message = clean_text(std::move(message));
    number = ++entry.changes;
    const auto now = std::chrono::steady_clock::now();
    // Figures in between live in memory only; the next save carries them.
    if (!new_phase && now - entry.saved_at < kProgressSaveInterval) {
      view_publish(entry);
      return ok();
    }
    entry.saved_at = now;
    copy = view_publish(entry);
  }
  return entry_write(entry, *copy, number);
}

static Result<void> check_point(OperationEntry& entry, bool cancellable, std::string_view phase) {
  return entry_change(entry, [&](Operation& record) -> Result<void> {
    if (entry.cancel_requested.load()) return std::unexpected(error_cancelled());
    record.cancellable = cancellable;
    record.phase = phase;
    return ok();
  });
}

Result<void> operation_preparing_begin(OperationEntry& entry) {
  return check_point(entry, true, operation_phase::preparing);
}

Result<void> operation_commit_begin(OperationEntry& entry) {
  return check_point(entry, false, operation_phase::committing);
}

bool operation_cancel_requested(const OperationEntry& entry) { return entry.cancel_requested.load(); }

Result<void> operation_log_path_set(OperationEntry& entry, const std::filesystem::path& file) {
  return entry_change(entry, [&](Operation& record) -> Result<void> {
    record.logPath = path_display(file);
    return ok();
  });
}

Result<void> operation_recovery_path_set(OperationEntry& entry, const std::filesystem::path& folder) {
  return entry_change(entry, [&](Operation& record) -> Result<void> {
    record.recoveryPath = path_display(folder);
    return ok();
  });
}

Result<void> operation_kept_set(OperationEntry& entry, const std::filesystem::path& folder, std::string message) {
  return entry_change(entry, [&](Operation& record) -> Result<void> {
    record.keptPath = path_display(folder);
    record.message = clean_text(std::move(message));
    return ok();
  });
}

Result<void> operation_result_path_set(OperationEntry& entry, const std::optional<std::filesystem::path>& result) {
  return entry_change(entry, [&](Operation& record) -> Result<void> {
    if (result)
      record.resultPath = clean_text(path_display(*result));
    else
      record.resultPath.reset();
    return ok();
  });
}

Result<void> operation_recovery_path_clear(OperationEntry& entry) {
  return entry_change(entry, [&](Operation& record) -> Result<void> {
    record.recoveryPath.reset();
    return ok();
  });
}

void operation_finish(OperationEntry& entry, const OperationOutcome& outcome) {
  // The final record is saved while the operation lock is held: whoever sees
  // it finished (a list, a waiter, quenlow-invoke before it exits) finds the
  // same record in its file. The save waits for a progress save in flight.
  auto guard = entry.lock.lock();
  if (!guard) return;
  Operation& record = entry.record;
  // The final figures are saved whatever was saved before.
  const std::uint64_t number = ++entry.changes;
  record.finishedAt = timestamp_now();
  record.cancellable = false;
  if (outcome) {
    record.status = operation_status::completed;
    record.phase = operation_phase::done;
    record.resultPath.reset();
    if (*outcome) record.resultPath = clean_text(**outcome);
    record.recoveryPath.reset();
  } else {
    record.status = outcome.error().code == "cancelled" ? operation_status::cancelled : operation_status::failed;
    record.error = clean_text(outcome.error().message);
  }
  auto saved = entry_write(entry, record, number);
  if (!saved) {
    std::string text = record.error.value_or("The operation finished.");
    text += " Operation history could not be saved: ";
    text += saved.error().message;
    record.error = std::move(text);
  }
  view_publish(entry);
}

Result<void> operation_cancel(OperationMonitor& monitor, std::string_view id) {
  TRYV(operation_history_ensure_loaded(monitor));
  OperationEntryRef found;
  {
    auto map_guard = TRY(monitor.map_lock.lock());
    auto at = monitor.operations.find(std::string(id));
    // One whose first save has not succeeded is no one's to cancel yet.
    if (at == monitor.operations.end() || !at->second->saved.load()) return std::unexpected(operation_missing());
    found = at->second;
  }
  OperationEntry& entry = *found;
  TRYV(foreign_refresh(entry));
  auto guard = TRY(entry.lock.lock());
  if (entry.foreign)
    return std::unexpected(error_new("operation_elsewhere",
                                     "This operation runs in another Quenlow window or process. Cancel it there."));
  if (entry.record.cancellable && entry.record.status == operation_status::running) {
    entry.cancel_requested.store(true);
    return ok();
  }
  return std::unexpected(
      error_new("operation_commit", "This operation has reached its commit step and cannot be cancelled."));
}

Result<void> operation_recovery_resolve(OperationMonitor& monitor, const std::filesystem::path& previous,
                                        const std::filesystem::path& retained, std::string_view except_id) {
  TRYV(operation_history_ensure_loaded(monitor));
  for (const OperationEntryRef& entry : TRY(entries_copy(monitor))) {
    std::shared_ptr<const Operation> copy;
    std::uint64_t number = 0;
    {
      auto guard = TRY(entry->lock.lock());
      Operation& record = entry->record;
      if (record.id == except_id || entry->foreign.load() || !record.recoveryPath ||
          !operation_paths_equal(std::filesystem::path(*record.recoveryPath), previous))
        continue;
      record.recoveryPath = path_display(retained);
      if (record.keptPath && operation_paths_equal(std::filesystem::path(*record.keptPath), previous))
        record.keptPath = record.recoveryPath;
      record.recoveryResolved = true;
      number = ++entry->changes;
      copy = view_publish(*entry);
    }
    auto saved = entry_write(*entry, *copy, number);
    if (!saved)
      return std::unexpected(error_new(
          "recovery_history", "Recovery files are saved at " + path_display(retained) +
                                  ". History for operation " + copy->id + " could not be updated: " + saved.error().message));
  }
  return ok();
}

Result<std::vector<Operation>> operation_list(OperationMonitor& monitor) {
  TRYV(operation_history_ensure_loaded(monitor));
  const std::vector<OperationEntryRef> entries = TRY(entries_copy(monitor));
  std::vector<Operation> records;
  records.reserve(entries.size());
  for (const OperationEntryRef& entry : entries) {
    if (!entry->saved.load()) continue;
    TRYV(foreign_refresh(*entry));
    records.push_back(*view_read(*entry));
  }
  // Bytewise on the stamp text, greatest first; the stable sort keeps id
  // order among equal stamps.
  std::stable_sort(records.begin(), records.end(),
                   [](const Operation& a, const Operation& b) { return a.startedAt > b.startedAt; });
  return records;
}

static AppError update_installing_short() {
  return error_new("update_installing", "Quenlow is opening its update installer.");
}

Result<void> operation_busy_check(OperationMonitor& monitor) {
  if (monitor.update_installing.load()) return std::unexpected(update_installing_short());
  auto records = TRY(operation_list(monitor));
  for (const Operation& record : records)
    if (record.status == operation_status::running)
      return std::unexpected(error_new("operation_busy",
                                       "Wait for operations in Dispatch to finish before changing library storage."));
  return ok();
}

Result<bool> operation_running_for_workspace(OperationMonitor& monitor, std::string_view workspace_id) {
  if (monitor.update_installing.load()) return std::unexpected(update_installing_short());
  auto records = TRY(operation_list(monitor));
  for (const Operation& record : records)
    if (record.status == operation_status::running && record.projectId && *record.projectId == workspace_id)
      return true;
  return false;
}

Result<UpdateInstallReservation> update_install_reserve(OperationMonitor& monitor) {
  TRYV(operation_history_ensure_loaded(monitor));
  TRYV(foreign_refresh_all(monitor));
  auto map_guard = TRY(monitor.map_lock.lock());
  bool busy = monitor.update_installing.load();
  for (const auto& [id, entry] : monitor.operations)
    if (view_read(*entry)->status == operation_status::running) busy = true;
  if (busy)
    return std::unexpected(
        error_new("update_busy", "Wait for operations in Dispatch to finish before installing a Quenlow update."));
  monitor.update_installing.store(true);
  return UpdateInstallReservation(monitor.update_installing);
}

}  // namespace quenlow
