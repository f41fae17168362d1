/*
 * Builds the review a user sees before choosing to restore or to keep, together with the
 * fingerprint that ties a later apply to that view. recovery_review_load picks the route: a
 * readable journal is compared entry by entry with the current, previous and staged files, while
 * an unreadable one has its whole folder hashed. Both routes put sizes and digests into a JSON
 * value and hash its text, so a changed file changes the fingerprint. recovery_review_load takes
 * no lock, so its caller has to hold the workspace lock, as recovery_preview_build does.
 */
#include "recovery/recovery_review.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

#include "core/path_within.hpp"
#include "core/text.hpp"
#include "dispatch/operation_monitor.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "files/metadata_read.hpp"
#include "transactions/transaction_paths.hpp"
#include "transactions/workspace_lock.hpp"
#include "transactions/workspace_path_link_check.hpp"

namespace quenlow {

namespace fs = std::filesystem;

namespace {

// Begins with a colon because the entry's relative path is put in front of it.
constexpr std::string_view kBlockedWarning =
    ": the saved previous copy is missing or changed. Inspect the retained files before deciding to keep the current workspace.";
constexpr std::string_view kNotRestorableWarning =
    "This journal has no recognized pending restoration step. Inspect the retained files before choosing to keep the current workspace.";
constexpr std::string_view kCommittedWarning =
    "The files were marked committed. Restoring here reverses those saved file changes; current files will be retained.";
constexpr std::string_view kUnreadableWarning =
    "This journal cannot be read, so nothing can be restored from it. Keeping the current workspace moves its folder into "
    "recovery history untouched.";

// A committed change counts as well: restoring then undoes finished work, which the review says in
// a warning of its own. In a state not named here, keeping the current files is the only choice
// left.
bool state_restorable(std::string_view state) {
  return state == journal_state::committing || state == journal_state::committed || state == journal_state::rolling_back ||
         state == journal_state::recovering;
}

AppError read_error(const fs::path& path, int os_errno) {
  return error_new("recovery_read", "IO error for operation on " + path_display(path) + ": " + os_error_text(os_errno));
}

// Walks everything below a path into a map of relative keys to "directory"
// or the file's digest. Links below the walked path are refused, or, for an
// unreadable transaction folder that is only ever moved whole, recorded by
// their target.
class StateWalk {
 public:
  explicit StateWalk(bool record_links) : record_links_(record_links) {}

  // Takes one path with its stat data and, for a directory, recurses through folder(), which calls
  // back here for each child. The counters belong to the object, so the limits apply to the whole
  // tree and not to one folder.
  Result<void> entry(const fs::path& path, const std::string& key, const struct stat& st) {
    // Folders, links and the walked path itself count here, not files alone.
    if (++count_ > kRecoveryEntryLimit)
      return std::unexpected(error_new("recovery_size", "This recovery path exceeds the one million file limit."));
    // Keys become part of the JSON text that is hashed. Refusing a bad name, instead of replacing
    // its bytes, keeps two different names from ending up as one key.
    if (!utf8_is_valid(key))
      return std::unexpected(error_new("recovery_encoding", "A recovery path cannot be represented as Unicode."));
    if (S_ISLNK(st.st_mode)) {
      if (!record_links_)
        return std::unexpected(error_new("recovery_symlink", "Recovery cannot move paths containing symbolic links."));
      std::error_code ec;
      fs::path target = fs::read_symlink(path, ec);
      if (ec) return std::unexpected(read_error(path, ec.value()));
      // Records where the link points and does not follow it, so a change to the target's content
      // leaves the hash as it was.
      map_[key] = "symlink:" + utf8_sanitize(target.native());
      return {};
    }
    if (S_ISDIR(st.st_mode)) {
      // Gives an empty folder an entry of its own; without it, adding or removing one would not
      // change the hash.
      map_[key] = "directory";
      return folder(path, key);
    }
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // Unsigned addition wraps around, so a sum below the old total reveals an overflow that the
    // limit test could miss.
    if (bytes_ + size < bytes_) return std::unexpected(error_new("recovery_size", "Recovery size overflow."));
    bytes_ += size;
    if (bytes_ > kRecoveryByteLimit)
      return std::unexpected(error_new("recovery_size", "A recovery path exceeds the 1 TB limit."));
    // The limits above use the size from stat, so a file that exceeds them is refused before it is
    // read.
    map_[key] = TRY(file_checksum_compute(path));
    return {};
  }

  // Writes the map as one compact JSON object and hashes that text; the map is sorted, so
  // directory order has no influence. A single file gives {"":"digest"}, which means its state
  // hash is not the file's own digest. Folders add nothing to the byte total.
  FileState finish() const {
    std::string text = "{";
    for (const auto& [key, value] : map_) {
      if (text.size() > 1) text += ',';
      text += '"';
      json::append_escaped(text, key);
      text += "\":\"";
      json::append_escaped(text, value);
      text += '"';
    }
    text += '}';
    return FileState{true, bytes_, sha256_hex(text)};
  }

 private:
  // Reads one directory and passes each child to entry(). The handle stays open during the
  // recursion, so a walk holds one open directory per level.
  Result<void> folder(const fs::path& path, const std::string& key) {
    UniqueDir dir(::opendir(path.c_str()));
    if (!dir) return std::unexpected(read_error(path, errno));
    for (;;) {
      // Cleared on each round because the work in entry() may leave errno set, and a normal end
      // would then look like a read error.
      errno = 0;
      dirent* item = ::readdir(dir.get());
      if (!item) {
        if (errno != 0) return std::unexpected(read_error(path, errno));
        return {};
      }
      std::string_view name(item->d_name);
      if (name == "." || name == "..") continue;
      struct stat st {};
      // Without following links, so that entry() sees a link as a link and can refuse or record
      // it.
      if (::fstatat(::dirfd(dir.get()), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(read_error(path / name, errno));
      // Keys are relative to the walked path and never start with a slash: a child of the root is
      // "a", and its own child is "a/b".
      TRYV(entry(path / name, key.empty() ? std::string(name) : key + "/" + std::string(name), st));
    }
  }

  bool record_links_;
  std::uint64_t count_ = 0;
  std::uint64_t bytes_ = 0;
  std::map<std::string, std::string> map_;
};

Result<FileState> path_state(const fs::path& path, bool record_links) {
  auto own = path_entry_read(path);
  if (!own) {
    // A missing path, or one whose parent is a file, is an ordinary answer and gives the default
    // state instead of an error.
    if (own.error() == std::errc::no_such_file_or_directory || own.error() == std::errc::not_a_directory) return FileState{};
    return std::unexpected(error_from_io("inspect recovery path", path, own.error()));
  }
  // The path itself is followed when it is a link; the callers check for
  // links beforehand wherever one must not be.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(read_error(path, errno));
  StateWalk walk(record_links);
  // The empty root key keeps the location out of the hash, so a saved copy and the same tree moved
  // back into the workspace hash alike. step_perform relies on this to recognise a restore that is
  // already in place.
  TRYV(walk.entry(path, "", st));
  return walk.finish();
}

json::Value state_value(const FileState& state) {
  json::Value value = json::Value::object();
  value["bytes"] = state.bytes;
  value["exists"] = state.exists;
  value["hash"] = state.hash;
  return value;
}

AppError journal_error(std::string_view message) { return error_new("recovery_journal", message); }

// Gives an empty optional when there is no rescue.json, and an error when the file does not fit
// the journal. Its steps later decide which workspace files are moved, so each one must match a
// journal entry by path and by action.
Result<std::optional<Rescue>> rescue_load(const Transaction& transaction) {
  const fs::path rescue_path = transaction.folder / "rescue.json";
  const fs::path project(transaction.journal.project);
  // The link check needs a path relative to the project; a transaction folder outside the project
  // has none and is refused.
  std::optional<fs::path> relative = path_rest_within(rescue_path, project);
  if (!relative || relative->empty()) return std::unexpected(error_new("recovery_path", "Invalid rescue path."));
  TRYV(workspace_path_link_check(project, *relative));
  if (!path_present(rescue_path)) return std::optional<Rescue>();
  json::Value value = TRY(metadata_json_read(rescue_path));
  Rescue rescue = TRY(rescue_decode(value));
  if (rescue.version != kRescueVersion || rescue.steps.size() > kRescueStepLimit)
    return std::unexpected(journal_error("This recovery journal has an unsupported format."));
  std::vector<std::string> paths;
  paths.reserve(rescue.steps.size());
  for (const RescueStep& step : rescue.steps) paths.push_back(step.relative);
  TRYV(transaction_paths_check(paths));
  for (const RescueStep& step : rescue.steps) {
    const JournalEntry* match = nullptr;
    for (const JournalEntry& entry : transaction.journal.entries)
      if (entry.relative == step.relative) {
        match = &entry;
        break;
      }
    if (!match) return std::unexpected(journal_error("A rescue path does not belong to the original transaction."));
    // A restore needs a path that existed before the change, a remove needs one that the change
    // itself installed. A remove for a path that existed before is therefore refused.
    bool fits = step.action == StepAction::restore ? match->existed : (!match->existed && match->install);
    if (!fits) return std::unexpected(journal_error("A rescue action differs from the original transaction."));
  }
  return std::optional<Rescue>(std::move(rescue));
}

// Gives the display path of the future history folder and fails if something is already there, so
// a clash comes up in the review and not after files have been moved.
Result<std::string> history_check(const fs::path& workspace, std::string_view id) {
  const fs::path relative = fs::path(kStateFolder) / "recoveries" / std::string(id);
  TRYV(workspace_path_link_check(workspace, relative));
  const fs::path history = workspace / relative;
  if (path_present(history))
    return std::unexpected(error_new("recovery_exists",
                                     "The history destination already exists. Its files have been kept; inspect both folders."));
  return path_display(history);
}

// A name found in "transactions" by a listing: one plain component.
bool folder_name_plain(std::string_view id) {
  // The id is joined to a path, so a slash or ".." would lead out of the transactions folder, and
  // a null character would cut the name short in system calls.
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos && utf8_is_valid(id);
}

}  // namespace

// history_check and the link check in recovery_apply_run spell out the same location; all three
// must change together, or the place that is checked is not the one used.
fs::path recovery_history_folder(const fs::path& workspace, std::string_view id) {
  return workspace / kStateFolder / "recoveries" / std::string(id);
}

Result<ProjectRecord> recovery_project_find(Store& store, std::string_view project_id) {
  Library library = TRY(library_load(store));
  // The loaded library ends with this call, so the record is moved out of it.
  return std::move(*TRY(library_workspace_find(library, project_id, "That workspace is no longer in your library.")));
}

// Refuses links, because paths examined this way may be moved one at a time by an apply.
Result<FileState> recovery_path_state(const fs::path& path) { return path_state(path, false); }

// For each journal entry, examines the three places its file can be, settles on a step or on none,
// and adds the findings to the value behind the fingerprint. Steps come from rescue.json when a
// restore was already begun, and otherwise from what is on disk.
Result<RecoveryReview> recovery_review_compute(const ProjectRecord& record, const Transaction& transaction) {
  const Journal& journal = transaction.journal;
  std::optional<Rescue> rescue = TRY(rescue_load(transaction));
  // A rescue file written for keeping the current files does not count as a begun restore.
  const bool resume = rescue && rescue->action == RecoveryAction::restore;
  const bool restorable = state_restorable(journal.state);
  // Goes up past the folder's own name and the two parts of kTransactionsFolder. A constant with a
  // different depth would need a different number of steps here.
  const fs::path workspace = transaction.folder.parent_path().parent_path().parent_path();
  const fs::path folder_relative = fs::path(kTransactionsFolder) / transaction.folder.filename();

  RecoveryReview review;
  bool blocked = false;
  json::Value paths = json::Value::array();
  for (const JournalEntry& entry : journal.entries) {
    fs::path safe = TRY(relative_path_sanitize(entry.relative));
    const fs::path previous_relative = folder_relative / "before" / safe;
    const fs::path staged_relative = folder_relative / "staged" / safe;
    // These checks must precede the hashing, because path_state follows a link at the path itself
    // and would describe a file elsewhere.
    TRYV(workspace_path_link_check(workspace, safe));
    TRYV(workspace_path_link_check(workspace, previous_relative));
    TRYV(workspace_path_link_check(workspace, staged_relative));
    FileState current = TRY(recovery_path_state(workspace / safe));
    FileState previous = TRY(recovery_path_state(workspace / previous_relative));
    FileState staged = TRY(recovery_path_state(workspace / staged_relative));

    std::optional<RescueStep> step;
    // A begun restore may already have moved files, so the disk no longer shows which paths were
    // to be restored. The saved steps do, along with their done flags.
    if (resume) {
      for (const RescueStep& saved : rescue->steps)
        if (saved.relative == entry.relative) {
          step = saved;
          break;
        }
    } else if (!restorable) {
    } else if (previous.exists) {
      // A path that was absent before the change had nothing to save, so a copy under "before"
      // contradicts the journal.
      if (!entry.existed)
        return std::unexpected(journal_error("A newly installed path unexpectedly has previous recovery files."));
      // The hash of the saved copy as it is now becomes the value that later reviews and applies
      // compare with.
      step = RescueStep{entry.relative, StepAction::restore, previous.hash, false};
    } else if (!entry.existed && entry.install && !staged.exists && current.exists) {
      // A new path that is present while its staged copy is gone was put in place by the change,
      // so undoing means moving it away. Had the staged copy still been there, no step would be
      // made. No earlier file exists, so a word fills the hash field.
      step = RescueStep{entry.relative, StepAction::remove, "missing", false};
    }

    // These words stand for an entry without a step.
    RecoveryReviewEntry shown{entry.relative, "keep", "unchanged", current.exists, current.bytes, previous.exists, previous.bytes};
    if (step) {
      shown.action = step->action == StepAction::restore ? "restore" : "remove";
      shown.status = step->done ? "done" : "pending";
      if (!step->done && step->action == StepAction::restore) {
        // An interrupted apply may already have moved the saved copy back.
        const std::string& expected = previous.exists ? previous.hash : current.hash;
        // Can differ only on a resumed restore, since a fresh step was just built from this hash.
        // Say the step holds A and the saved copy is gone: a current file hashing to A leaves the
        // step pending, and the apply merely marks it done, while B blocks it.
        if (expected != step->previousHash) {
          shown.status = "blocked";
          blocked = true;
          review.warnings.push_back(entry.relative + std::string(kBlockedWarning));
        }
      }
      // Finished and blocked steps are added too, because the apply writes this list back as the
      // new rescue.json.
      review.steps.push_back(*step);
    }
    review.entries.push_back(std::move(shown));
    json::Value value = json::Value::object();
    value["current"] = state_value(current);
    value["previous"] = state_value(previous);
    value["relative"] = entry.relative;
    // The staged state is not shown in the entry, yet a change to it still makes the review stale.
    value["staged"] = state_value(staged);
    paths.push_back(std::move(value));
  }
  if (!restorable) review.warnings.emplace_back(kNotRestorableWarning);
  if (journal.state == journal_state::committed) review.warnings.emplace_back(kCommittedWarning);

  json::Value top = json::Value::object();
  top["journal"] = json::to_value(journal);
  top["paths"] = std::move(paths);
  // An absent rescue file is hashed as null, so the fingerprint changes as soon as an apply has
  // written one.
  top["rescue"] = rescue ? rescue_to_value(*rescue) : json::Value(nullptr);
  review.fingerprint = sha256_hex(json::value_compact(top));

  review.savedPath = TRY(history_check(workspace, journal.id));
  review.id = journal.id;
  review.projectId = record.id;
  review.projectName = record.name;
  review.path = path_display(transaction.folder);
  review.state = journal.state;
  review.resume = resume;
  bool pending = false;
  for (const RescueStep& step : review.steps) pending = pending || !step.done;
  // One blocked step rules out the whole restore, even if the others could go ahead. With every
  // step done, nothing is left to restore.
  review.canRestore = restorable && !blocked && pending;
  return review;
}

// Without a journal there are no entries to compare, so the folder as a whole stands in for them.
// A change inside it, or a different load error, gives a new fingerprint.
Result<RecoveryReview> recovery_review_unreadable(const ProjectRecord& record, const fs::path& workspace, std::string_view id,
                                                  const AppError& load_error) {
  const fs::path folder = workspace / kTransactionsFolder / std::string(id);
  FileState whole = TRY(path_state(folder, true));
  json::Value top = json::Value::object();
  top["folder"] = state_value(whole);
  top["id"] = std::string(id);
  top["issue"] = load_error.message;
  top["state"] = std::string(kUnreadableState);

  RecoveryReview review;
  review.savedPath = TRY(history_check(workspace, id));
  review.fingerprint = sha256_hex(json::value_compact(top));
  review.id = std::string(id);
  review.projectId = record.id;
  review.projectName = record.name;
  review.path = path_display(folder);
  review.state = std::string(kUnreadableState);
  review.warnings = {load_error.message, std::string(kUnreadableWarning)};
  return review;
}

// A failed check or read also answers false, and the callers then report the load's error instead
// of offering an unreadable review.
bool recovery_folder_present(const fs::path& workspace, std::string_view id) {
  if (!folder_name_plain(id) || !workspace_path_link_check(workspace, fs::path(kTransactionsFolder))) return false;
  auto entry = path_entry_read(workspace / kTransactionsFolder / std::string(id));
  return entry && entry->kind == EntryKind::directory;
}

Result<RecoveryReview> recovery_review_load(const ProjectRecord& record, std::string_view id,
                                            std::optional<Transaction>& transaction) {
  const fs::path workspace(record.path);
  auto loaded = journal_load(workspace, id);
  if (loaded) {
    RecoveryReview review = TRY(recovery_review_compute(record, *loaded));
    // Handed over after the review is computed, which still reads it. The caller takes a filled
    // value to mean that there is a journal to rewrite.
    transaction = std::move(*loaded);
    return review;
  }
  // Only a real folder directly inside "transactions" counts as an
  // unreadable change; anything else is the load's own failure.
  if (!recovery_folder_present(workspace, id)) return std::unexpected(recovery_load_error(workspace, id, loaded.error()));
  return recovery_review_unreadable(record, workspace, id, loaded.error());
}

// Replaces the load error only when the folder, or the transactions folder around it, is plainly
// gone. In doubtful cases, such as an entry that cannot be read, the original error is returned.
AppError recovery_load_error(const fs::path& workspace, std::string_view id, AppError error) {
  // A change that ends removes its folder (or moves it into the history):
  // one that another process just finished is no longer there at all.
  if (error.code == "transaction_id" || !folder_name_plain(id)) return error;
  auto transactions = path_entry_read(workspace / kTransactionsFolder);
  if (transactions && transactions->kind != EntryKind::directory) return error;
  if (transactions) {
    auto folder = path_entry_read(workspace / kTransactionsFolder / std::string(id));
    if (folder || folder.error() != std::errc::no_such_file_or_directory) return error;
  } else if (transactions.error() != std::errc::no_such_file_or_directory) {
    return error;
  }
  return error_new("recovery_finished", "This change has finished; there is nothing left to recover.");
}

// The lock ends with this call, so files may change before the user decides; the fingerprint in
// the review lets the apply notice that. The loaded transaction is not needed here and is dropped.
Result<RecoveryReview> recovery_preview_build(Store& store, std::string_view project_id, std::string_view id) {
  ProjectRecord record = TRY(recovery_project_find(store, project_id));
  WorkspaceLock lock = TRY(workspace_lock_acquire(record.path));
  std::optional<Transaction> transaction;
  return recovery_review_load(record, id, transaction);
}

std::string recovery_review_serialize(const RecoveryReview& review) { return json::to_json_compact(review); }

}  // namespace quenlow
