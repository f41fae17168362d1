/*
 * Carries a change of many files from an empty transaction folder to a commit or an undo by
 * renaming files between the workspace and that folder. The journal state is written before the
 * first move and again after the moved folders are flushed, so after a cut-off the state on disk
 * tells whether files may be half moved. New content waits in "staged" and previous content goes
 * to "before"; the undo reads from these two places what really happened instead of keeping a
 * progress count. Clean-up takes the folder out of "transactions" first and deletes it second.
 */
#include "transactions/transaction.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <unordered_set>

#include "core/ids.hpp"
#include "core/text.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "platform/fs_tree.hpp"
#include "transactions/transaction_paths.hpp"
#include "transactions/workspace_lock.hpp"
#include "transactions/workspace_path_link_check.hpp"

namespace quenlow {

namespace fs = std::filesystem;

namespace {

// Names of folders that live in ".quenlow" only while a begin or a
// clean-up runs; the gate never sees them.
constexpr std::string_view kBeginPrefix = ".begin-";
constexpr std::string_view kFinishedPrefix = ".finished-";

// Something stands there, a dangling link included.
bool entry_exists(const fs::path& path) { return path_entry_read(path).has_value(); }

// Creates a folder with its missing parents and notes, outermost first,
// the ones it made, so a rollback can take them away again.
Result<void> folders_create_noted(const fs::path& folder, std::string_view action, std::vector<fs::path>& created) {
  // The missing folders must be collected before the creation, since afterwards they all exist.
  // The walk goes upwards, so with only Assets present, Assets/A/B gives B then A, and the
  // reversed insert notes A then B.
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty() && !entry_exists(at) && at != at.parent_path(); at = at.parent_path())
    missing.push_back(at);
  TRYV(folders_create(folder, action));
  created.insert(created.end(), missing.rbegin(), missing.rend());
  return {};
}

// What earlier begins or clean-ups left when their process ended. Only our
// own names with an identifier are touched; the caller holds the lock.
void state_leftovers_sweep(const fs::path& state) {
  std::error_code ec;
  // Paths are gathered first and removed afterwards, so the directory does not change under the
  // iterator. Failed removals are ignored; a later begin finds them again.
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(state, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    for (std::string_view prefix : {kBeginPrefix, kFinishedPrefix})
      if (name.starts_with(prefix) && id_is_valid(std::string_view(name).substr(prefix.size())))
        leftovers.push_back(it->path());
  }
  for (const fs::path& leftover : leftovers) (void)path_tree_remove(leftover);
}

// The folders whose entries a run of moves changed; flushed before the
// journal may say the moves are done.
class TouchedFolders {
 public:
  // A rename changes the parent's entry list, so the parent is what needs the flush. The set keeps
  // one flush per folder however many files moved in it.
  void add(const fs::path& path) { folders_.insert(path.parent_path()); }
  Result<void> sync() {
    // A folder that is gone is no error: a rollback may touch a folder by moving a file out of it
    // and then remove that same folder.
    for (const fs::path& folder : folders_)
      if (std::error_code ec = folder_sync(folder); ec && ec != std::errc::no_such_file_or_directory)
        return std::unexpected(error_from_io("flush folder", folder, ec));
    folders_.clear();
    return {};
  }

 private:
  std::set<fs::path> folders_;
};

// Never overwrites: an occupied destination is an error and both files stay where they are.
// `shown` is the workspace path for the error text, which may differ from the path that failed.
Result<void> move_noreplace(const fs::path& from, const fs::path& to, TouchedFolders& touched, std::string_view action,
                            const fs::path& shown) {
  if (std::error_code ec = path_rename_noreplace(from, to)) return std::unexpected(error_from_io(action, shown, ec));
  touched.add(from);
  touched.add(to);
  return {};
}

// The same relative path under the three roots an entry moves between: workspace, "staged" and
// "before".
struct EntryPlaces {
  fs::path safe;
  fs::path target;
  fs::path staged;
  fs::path saved;
};

// Runs again for every entry at commit and at rollback, because a link may have come into the
// workspace path since the transaction was prepared.
Result<EntryPlaces> entry_places(const Transaction& transaction, const JournalEntry& entry) {
  fs::path safe = TRY(relative_path_sanitize(entry.relative));
  const fs::path workspace = transaction_workspace(transaction);
  TRYV(workspace_path_link_check(workspace, safe));
  return EntryPlaces{safe, workspace / safe, transaction.folder / "staged" / safe, transaction.folder / "before" / safe};
}

AppError changed_error(const fs::path& target) {
  return error_new("transaction_changed", path_display(target) + " appeared after review. Review changes again.");
}

// The two flags give the cases: existed with install replaces a file, existed alone removes it,
// install alone adds one, and neither only checks that the target is still absent. The old content
// has to leave first, because the install does not overwrite.
Result<void> commit_entry(Transaction& transaction, const JournalEntry& entry, TouchedFolders& touched) {
  EntryPlaces places = TRY(entry_places(transaction, entry));
  if (entry.existed) {
    TRYV(folders_create(places.saved.parent_path(), "create recovery folder"));
    TRYV(move_noreplace(places.target, places.saved, touched, "preserve previous file", places.target));
  } else if (path_present(places.target)) {
    return std::unexpected(changed_error(places.target));
  }
  if (entry.install) {
    // Created folders are noted on the transaction so that transaction_rollback can remove them;
    // the "before" folders above need no note, as they go with the transaction folder.
    TRYV(folders_create_noted(places.target.parent_path(), "create destination folder", transaction.created_folders));
    // The rename itself refuses a target that appeared since the test above.
    if (std::error_code ec = path_rename_noreplace(places.staged, places.target)) {
      if (ec == std::errc::file_exists || ec == std::errc::directory_not_empty) return std::unexpected(changed_error(places.target));
      return std::unexpected(error_from_io("install staged file", places.target, ec));
    }
    touched.add(places.staged);
    touched.add(places.target);
  }
  return {};
}

// Moves whatever stands at the target into the transaction folder: back to
// its staged place when it is the installed copy, else under "displaced".
Result<void> target_set_aside(const Transaction& transaction, const JournalEntry& entry, const EntryPlaces& places,
                              TouchedFolders& touched) {
  if (!entry_exists(places.target)) return {};
  // An empty staged place for an entry with install means its copy was moved to the target, so it
  // goes back there. If the staged copy is still in place, the thing at the target is someone
  // else's and goes under "displaced".
  fs::path aside = entry.install && !entry_exists(places.staged) ? places.staged
                                                                  : transaction.folder / "displaced" / places.safe;
  TRYV(folders_create(aside.parent_path(), "remove transaction file"));
  return move_noreplace(places.target, aside, touched, "remove transaction file", places.target);
}

// Works from what is on disk, so it suits entries that were fully moved, half moved or not
// reached. A repeat does nothing more: after a restore the saved copy is gone, and after a
// withdrawn new file its staged place is filled again.
Result<void> rollback_entry(const Transaction& transaction, const JournalEntry& entry, TouchedFolders& touched) {
  EntryPlaces places = TRY(entry_places(transaction, entry));
  if (path_present(places.saved)) {
    // The target has to be cleared before the saved copy returns, because that move refuses an
    // occupied path.
    TRYV(target_set_aside(transaction, entry, places, touched));
    TRYV(folders_create(places.target.parent_path(), "restore directory"));
    return move_noreplace(places.saved, places.target, touched, "restore previous file", places.target);
  }
  // No saved copy is left to restore. Only a new file that left its staged place needs undoing; a
  // target that existed but has no saved copy was not moved and stays untouched.
  if (!entry.existed && entry.install && !entry_exists(places.staged)) return target_set_aside(transaction, entry, places, touched);
  return {};
}

}  // namespace

// Climbs from <id> over "transactions" and ".quenlow" to the workspace. It holds only for a folder
// inside "transactions"; the draft in transaction_begin lies one level higher and would give the
// workspace's parent.
fs::path transaction_workspace(const Transaction& transaction) {
  return transaction.folder.parent_path().parent_path().parent_path();
}

Result<Transaction> transaction_begin(const fs::path& workspace) {
  const std::string id = id_generate();
  const fs::path relative = fs::path(kTransactionsFolder) / id;
  // Checked before create_directories, which would follow a link and create the folders elsewhere.
  TRYV(workspace_path_link_check(workspace, relative));
  const fs::path state = workspace / kStateFolder;
  const fs::path transactions = workspace / kTransactionsFolder;
  const fs::path folder = transactions / id;
  const fs::path building = state / (std::string(kBeginPrefix) + id);

  std::error_code ec;
  fs::create_directories(transactions, ec);
  if (ec) return std::unexpected(error_from_io("create transaction staging", folder, ec));
  // Has to run before the new folder is built, since that folder's own name matches the sweep.
  state_leftovers_sweep(state);

  auto built = [&]() -> Result<void> {
    if (::mkdir(building.c_str(), 0777) != 0 || ::mkdir((building / "staged").c_str(), 0777) != 0)
      return std::unexpected(error_from_io("create transaction staging", folder, errno));
    if (::mkdir((building / "before").c_str(), 0777) != 0)
      return std::unexpected(error_from_io("create transaction recovery", folder, errno));
    // The draft points at the temporary folder so that journal_write puts the journal there; the
    // rename then brings folder and journal into "transactions" in one step.
    Transaction draft{building, Journal{id, path_display(workspace), std::string(journal_state::staging), {}}};
    TRYV(journal_write(draft));
    if (std::error_code ec = path_rename_noreplace(building, folder))
      return std::unexpected(error_from_io("create transaction staging", folder, ec));
    // Nothing has moved yet: a "staging" folder lost to a power cut costs nothing.
    (void)folder_sync(transactions);
    return {};
  }();
  // Once the rename succeeds the lambda cannot fail, so on failure the remains are still under the
  // temporary name.
  if (!built) {
    (void)path_tree_remove(building);
    return std::unexpected(built.error());
  }
  return Transaction{folder, Journal{id, path_display(workspace), std::string(journal_state::staging), {}}};
}

// Creates only the parent folders. A path that is to be removed gets no staged file, and
// transaction_prepare takes that absence as "nothing to install".
Result<fs::path> transaction_staged_path(const Transaction& transaction, std::string_view relative) {
  fs::path safe = TRY(relative_path_sanitize(relative));
  fs::path staged = transaction.folder / "staged" / safe;
  TRYV(folders_create(staged.parent_path(), "create staging directory"));
  return staged;
}

// Must run after all staged files are written, because the flags are read from disk here: a staged
// file for a path absent from the workspace gives existed false and install true. A path that
// fails a check leaves the transaction's journal unchanged.
Result<void> transaction_prepare(Transaction& transaction, const std::vector<std::string>& paths) {
  TRYV(transaction_paths_check(paths));
  const fs::path workspace = transaction_workspace(transaction);
  std::unordered_set<std::string> lowered;
  std::vector<JournalEntry> entries;
  entries.reserve(paths.size());
  for (const std::string& text : paths) {
    fs::path safe = TRY(relative_path_sanitize(text));
    TRYV(workspace_path_link_check(workspace, safe));
    if (!lowered.insert(unicode_lower(text)).second)
      return std::unexpected(error_new("transaction_duplicate", "The transaction repeats a file path."));
    entries.push_back({text, path_present(workspace / safe), path_present(transaction.folder / "staged" / safe)});
  }
  transaction.journal.entries = std::move(entries);
  transaction.journal.state = journal_state::prepared;
  return journal_write(transaction);
}

Result<void> transaction_commit(Transaction& transaction, OperationEntry& operation, const TransactionRecord& record) {
  // A failure here or in the journal write below returns without a rollback, as no file has moved
  // yet.
  TRYV(operation_commit_begin(operation));
  transaction.journal.state = journal_state::committing;
  TRYV(journal_write(transaction));

  auto committed = [&]() -> Result<void> {
    TouchedFolders touched;
    for (const JournalEntry& entry : transaction.journal.entries) {
      auto moved = commit_entry(transaction, entry, touched);
      if (!moved) {
        (void)touched.sync();
        return moved;
      }
    }
    // The moves must be on disk before the journal says "committed", or a power cut could leave
    // that word beside files that never arrived.
    TRYV(touched.sync());
    transaction.journal.state = journal_state::committed;
    TRYV(journal_write(transaction));
    // Runs last, so a failed record still rolls back every file move, although the journal already
    // says "committed".
    return record();
  }();
  if (committed) return {};

  // After a clean undo the caller gets the commit's own error; only when the undo stops as well
  // are both texts joined.
  auto rolled_back = transaction_rollback(transaction);
  if (rolled_back) return committed;
  return std::unexpected(error_new(
      "rollback_failed", committed.error().message + " Recovery also stopped: " + rolled_back.error().message + ". Keep " +
                             path_display(transaction.folder) + " and use its recovery files."));
}

Result<void> transaction_rollback(Transaction& transaction) {
  transaction.journal.state = journal_state::rolling_back;
  TRYV(journal_write(transaction));
  TouchedFolders touched;
  const auto& entries = transaction.journal.entries;
  // Reverse order undoes the latest move first. It stops at the first failure, leaving the journal
  // at "rolling-back", which the pending check blocks on.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    auto undone = rollback_entry(transaction, *it, touched);
    if (!undone) {
      (void)touched.sync();
      return undone;
    }
  }
  // Folders the commit made for new paths go too, when nothing else came into them.
  for (auto it = transaction.created_folders.rbegin(); it != transaction.created_folders.rend(); ++it)
    if (::rmdir(it->c_str()) == 0) touched.add(*it);
  // rmdir refuses a folder that is not empty, and going innermost first lets a parent become empty
  // before its turn. Clearing the list keeps a second rollback from removing folders made later
  // under the same names.
  transaction.created_folders.clear();
  TRYV(touched.sync());
  transaction.journal.state = journal_state::rolled_back;
  return journal_write(transaction);
}

Result<void> transaction_file_remove(const fs::path& path) {
  // Reads the entry itself, so a dangling link is found and removed and not taken for a missing
  // file.
  auto entry = path_entry_read(path);
  if (!entry) {
    if (entry.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(error_from_io("inspect transaction file", path, entry.error()));
  }
  if (std::error_code ec = path_tree_remove(path)) return std::unexpected(error_from_io("remove transaction file", path, ec));
  return {};
}

Result<void> transaction_folder_remove(const Transaction& transaction) {
  const fs::path state = transaction_workspace(transaction) / kStateFolder;
  const fs::path finished = state / (std::string(kFinishedPrefix) + transaction.journal.id);
  // On a retry the folder may already be moved, so the rename is skipped and only the deletion is
  // repeated.
  if (entry_exists(transaction.folder)) {
    if (std::error_code ec = path_rename_noreplace(transaction.folder, finished))
      return std::unexpected(error_from_io("remove transaction file", transaction.folder, ec));
    (void)folder_sync(transaction.folder.parent_path());
  }
  return transaction_file_remove(finished);
}

void transaction_finish(const Transaction& transaction, OperationEntry& operation, const Result<void>& outcome) {
  // Files a rollback set aside are kept with the folder (as the operation's
  // recovery path); a rolled-back journal does not block the workspace.
  bool displaced = entry_exists(transaction.folder / "displaced");
  // Success or a rollback with nothing set aside lets the folder go. Any other failure needs the
  // phase check below.
  bool discard = outcome.has_value() || (transaction.journal.state == journal_state::rolled_back && !displaced);
  if (!discard && !displaced) {
    auto snapshot = operation_snapshot(operation);
    // Outside the committing phase no move has begun, so the folder holds nothing the workspace
    // needs. Without a snapshot that cannot be known, and the folder stays.
    discard = snapshot && snapshot->phase != operation_phase::committing;
  }
  if (!discard) return;
  // A removal that fails once (a file held open for a moment) is tried again.
  bool removed = false;
  // Leaving "transactions" is enough to count as removed, even if the deletion of the moved folder
  // failed.
  for (int attempt = 0; attempt < 3 && !removed; ++attempt)
    removed = transaction_folder_remove(transaction).has_value() || !entry_exists(transaction.folder);
  if (!removed && transaction.journal.state == journal_state::committed) {
    // The workspace holds the committed files: marked so, the folder that
    // could not go keeps them as they are without blocking the workspace.
    Transaction kept = transaction;
    // The copy is needed because the caller's transaction is const; only the journal on disk
    // changes.
    kept.journal.state = journal_state::kept_current;
    (void)journal_write(kept);
    return;
  }
  // A folder still inside "transactions" stays the operation's recovery path.
  if (removed) (void)operation_recovery_path_clear(operation);
  // Moved out of the way but not deleted (a read-only folder in it): kept, and said so.
  const fs::path finished = transaction_workspace(transaction) / kStateFolder /
                            (std::string(kFinishedPrefix) + transaction.journal.id);
  if (removed && entry_exists(finished))
    (void)operation_kept_set(operation, finished,
                             "Some replaced or removed files could not be deleted. They are kept in " +
                                 path_display(finished) + ".");
}

std::size_t transaction_unstarted_sweep(const fs::path& workspace) {
  const fs::path folder = workspace / kTransactionsFolder;
  if (!workspace_path_link_check(workspace, fs::path(kTransactionsFolder))) return 0;
  std::vector<std::string> ids;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    // Identifiers are collected before anything is removed, since each removal changes the
    // directory being read.
    if (id_is_valid(name)) ids.push_back(std::move(name));
  }
  std::size_t swept = 0;
  for (const std::string& id : ids) {
    auto transaction = journal_load(workspace, id);
    // An unreadable journal proves nothing about its files, so its folder stays for
    // transaction_pending_check to report.
    if (!transaction) continue;
    const std::string& state = transaction->journal.state;
    if (state != journal_state::staging && state != journal_state::prepared) continue;
    // A folder that was moved out but not fully deleted is not counted.
    if (transaction_folder_remove(*transaction)) ++swept;
  }
  return swept;
}

}  // namespace quenlow
