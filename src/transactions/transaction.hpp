// Journaled transactions: a change of many workspace files built out of
// place in the transaction's "staged" folder, committed by renames (the
// previous content moved aside into "before"), and undone in reverse on any
// failure of the commit. The caller holds the WorkspaceLock throughout and
// has passed transaction_pending_check.
//
// Calling order: workspace_lock_acquire, transaction_pending_check, the
// caller's checks, transaction_begin (record the folder as the operation's
// recoveryPath), transaction_staged_path and writes, transaction_prepare,
// last checks, a commit routine, then transaction_finish.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "dispatch/operation_monitor.hpp"
#include "transactions/journal.hpp"

namespace quenlow {

// The workspace folder a transaction belongs to.
std::filesystem::path transaction_workspace(const Transaction& transaction);

// A new transaction folder with "staged", "before" and a "staging" journal.
// The folder is built under a temporary name beside "transactions" and
// moved in only once its journal exists, so a failed begin leaves nothing
// that blocks the workspace. Also clears what earlier begins and clean-ups
// that were cut off left in ".quenlow".
// Errors: "workspace_symlink", "filesystem" ("create transaction staging",
// "create transaction recovery") and those of journal_write.
Result<Transaction> transaction_begin(const std::filesystem::path& workspace);

// Where the new content of `relative` is to be written; its parent folders
// exist. Errors: "unsafe_path", "filesystem" ("create staging directory").
Result<std::filesystem::path> transaction_staged_path(const Transaction& transaction, std::string_view relative);

// Records one entry per path, in order, and writes the journal "prepared".
// Errors: those of transaction_paths_check and workspace_path_link_check,
// "transaction_duplicate", and those of journal_write.
Result<void> transaction_prepare(Transaction& transaction, const std::vector<std::string>& paths);

// The library change that closes a commit.
using TransactionRecord = std::function<Result<void>()>;

// Enters the operation's commit step (cancellation ends here), moves every
// entry, writes "committed", then runs the closing record. Any failure after
// the "committing" journal rolls back and is returned; a failed rollback
// gives "rollback_failed".
Result<void> transaction_commit(Transaction& transaction, OperationEntry& operation, const TransactionRecord& record);

// Undoes the moves of a commit from what is on disk, in reverse entry order,
// and writes "rolled-back". Whatever stands at a path being restored is moved
// into the transaction folder, never deleted.
Result<void> transaction_rollback(Transaction& transaction);

// Removes a file, a link (as a link) or a whole folder tree; nothing there is
// fine. Errors: "filesystem" ("inspect transaction file", "remove transaction file").
Result<void> transaction_file_remove(const std::filesystem::path& path);

// Moves the transaction folder out of "transactions" (so a half-removed
// folder never blocks the workspace), then removes it.
Result<void> transaction_folder_remove(const Transaction& transaction);

// The caller's clean-up after the commit routine or an earlier failure: on
// success, after a rollback, or before the commit step the folder is removed
// and the operation's recoveryPath cleared (failures ignored); otherwise the
// folder stays as the operation's recoveryPath. A rollback that set files
// aside keeps the folder too (its "rolled-back" journal does not block).
// A committed transaction whose folder cannot be removed (after retries) is
// marked "kept-current", so it never blocks the workspace.
void transaction_finish(const Transaction& transaction, OperationEntry& operation, const Result<void>& outcome);

// Removes the transaction folders that a killed process left in "staging" or
// "prepared": nothing of the workspace moved for them yet. The caller holds
// the workspace lock, so no running change owns them. Answers how many went.
std::size_t transaction_unstarted_sweep(const std::filesystem::path& workspace);

}  // namespace quenlow
