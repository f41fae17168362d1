/*
 * Runs workspace transactions against real temporary folders and checks both the files and the
 * journal after the steps. A transaction goes through begin, staging, prepare, commit and finish
 * in that order, and the journal state on disk moves from "staging" to "prepared" to "committed",
 * or to "rolled-back" or "rolling-back" when the commit fails. The fixture owns the workspace,
 * store, monitor and operation that the steps share. Failures come from the file system, a
 * cancelled operation or the closing callback, after which the workspace tree is compared with its
 * earlier content. The later tests cover what clean-up does when it cannot remove a folder.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/ids.hpp"
#include "store/store.hpp"
#include "migrations/library_migration_record.hpp"
#include "packages/library_package_apply_record.hpp"
#include "transaction_support.hpp"
#include "transactions/pending_check.hpp"
#include "transactions/transaction.hpp"
#include "transactions/workspace_lock.hpp"

namespace quenlow {
namespace {

using test::TempDir;
namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

// A workspace, a data directory with its store, and a running operation.
class TransactionTest : public ::testing::Test {
 protected:
  // The workspace folder must exist before a lock or a transaction is asked for. The record is
  // only held in memory here: the library starts without projects, so a test that needs one must
  // add it itself.
  void SetUp() override {
    fs::create_directories(ws);
    store = *store_open(dir / "data");
    monitor = operation_monitor_new(dir / "data");
    operation = *operation_start(*monitor, dir / "data", "packages", "w1", "Apply package basket");
    record.id = "w1";
    record.name = "Avatar";
  }

  // Stops after staging, so the journal still reads "staging" and has no entries. The caller must
  // run transaction_prepare with the paths it wants changed before it commits. A path that is
  // prepared but was not staged here counts as a removal.
  Transaction begin_staged(const Tree& staged) {
    auto transaction = transaction_begin(ws);
    EXPECT_TRUE(transaction.has_value()) << transaction.error().message;
    // The operation has to know the folder before the later steps, because transaction_finish
    // either clears this recovery path or leaves it for the user to find.
    EXPECT_TRUE(operation_recovery_path_set(*operation, transaction->folder).has_value());
    for (const auto& [relative, body] : staged) test::write_file(*transaction_staged_path(*transaction, relative), body);
    return std::move(*transaction);
  }

  // The two empty changes matter only by their number, which together with the record's name gives
  // the activity text "Applied 2 package changes to Avatar."
  Result<void> commit(Transaction& transaction) {
    return transaction_commit_packages(transaction, *operation, *store, "w1", {PackageChange{}, PackageChange{}}, record);
  }

  // Loads the journal afresh instead of trusting transaction.journal, so a test proves that the
  // state reached the disk. If loading fails, the error text is returned and shows up in the
  // failed comparison.
  std::string state_on_disk(const Transaction& transaction) {
    auto loaded = journal_load(ws, transaction.journal.id);
    return loaded ? loaded->journal.state : loaded.error().message;
  }

  // Reads the library back through the store, so an empty list means that no activity was recorded
  // by the commit.
  std::vector<std::string> activity_messages() {
    std::vector<std::string> out;
    auto library = library_load(*store);
    EXPECT_TRUE(library.has_value());
    for (const auto& entry : library->activity) out.push_back(entry.message);
    return out;
  }

  // Directory iteration has no fixed order, so the names are sorted to make them comparable. Names
  // with a leading dot are included, which is how leftovers of begin and clean-up are noticed.
  std::vector<std::string> state_folder_names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(ws / ".quenlow")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay the first member: ws is initialised from it, and since members are destroyed in
  // reverse order, the folder outlives the store, monitor and operation that use it.
  TempDir dir;
  fs::path ws = dir / "ws";
  std::shared_ptr<Store> store;
  std::shared_ptr<OperationMonitor> monitor;
  OperationEntryRef operation;
  ProjectRecord record;
};

// keep.txt is not among kPaths and must survive untouched. Runtime/x.cs exists only in the old
// package, so it shows whether a package folder is replaced whole or merged.
const Tree kBefore = {{"Assets/keep.txt", "keep"},
                      {"Assets/old.txt", "old"},
                      {"Assets/gone.txt", "gone"},
                      {"Packages/com.a/package.json", "a1"},
                      {"Packages/com.a/Runtime/x.cs", "x1"}};
// gone.txt is left out on purpose: it is named in kPaths without a staged copy, which makes it a
// removal.
const Tree kStaged = {{"Assets/old.txt", "new"}, {"Assets/Sub/added.txt", "added"}, {"Packages/com.a/package.json", "a2"}};
// One path for each case: a file replaced, a file added in a new subfolder, a file removed, and a
// whole folder replaced as a single entry.
const std::vector<std::string> kPaths = {"Assets/old.txt", "Assets/Sub/added.txt", "Assets/gone.txt", "Packages/com.a"};

TEST_F(TransactionTest, CommitReplacesAddsAndRemovesThenCleansUp) {
  test::files_write(ws, kBefore);
  // Held until the test ends. Taking it creates workspace.lock, which is why that name appears in
  // the state folder listing further down.
  auto lock = workspace_lock_acquire(ws);
  ASSERT_TRUE(lock.has_value());
  ASSERT_TRUE(transaction_pending_check(ws).has_value());
  Transaction transaction = begin_staged(kStaged);
  EXPECT_EQ(state_on_disk(transaction), "staging");
  ASSERT_TRUE(transaction_prepare(transaction, kPaths).has_value());
  // The first flag tells that the path exists in the workspace, the second that a staged copy
  // exists. So gone.txt is {true, false}, a removal, and added.txt is {false, true}, an addition.
  EXPECT_EQ(transaction.journal.entries, (std::vector<JournalEntry>{{"Assets/old.txt", true, true},
                                                                    {"Assets/Sub/added.txt", false, true},
                                                                    {"Assets/gone.txt", true, false},
                                                                    {"Packages/com.a", true, true}}));
  EXPECT_EQ(state_on_disk(transaction), "prepared");

  auto outcome = commit(transaction);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(state_on_disk(transaction), "committed");
  // Runtime/x.cs must be absent here: the staged package holds just package.json, and the old
  // folder is swapped out rather than written over.
  EXPECT_EQ(test::tree_read(ws), test::tree_of({{"Assets/keep.txt", "keep"},
                                                {"Assets/old.txt", "new"},
                                                {"Assets/Sub/added.txt", "added"},
                                                {"Packages/com.a/package.json", "a2"}}));
  // The old package folder was saved whole; the removed file too.
  EXPECT_EQ(test::read_file(transaction.folder / "before/Packages/com.a/Runtime/x.cs"), "x1");
  EXPECT_EQ(test::read_file(transaction.folder / "before/Assets/gone.txt"), "gone");
  EXPECT_EQ(activity_messages(), std::vector<std::string>{"Applied 2 package changes to Avatar."});
  // After the files have been replaced, a cancel request could no longer be honoured, so the
  // operation must stop offering it.
  EXPECT_FALSE(operation_snapshot(*operation)->cancellable);

  // Finishing needs the outcome to decide what happens to the folder. After a success the saved
  // old files are deleted and the recovery path is cleared, while the "transactions" folder and
  // the lock file stay for the next run.
  transaction_finish(transaction, *operation, outcome);
  EXPECT_FALSE(fs::exists(transaction.folder));
  EXPECT_EQ(state_folder_names(), (std::vector<std::string>{"transactions", "workspace.lock"}));
  EXPECT_TRUE(fs::is_empty(ws / ".quenlow/transactions"));
  EXPECT_FALSE(operation_snapshot(*operation)->recoveryPath.has_value());
}

// Prepare recorded added.txt as absent. When it turns up before the commit, that entry no longer
// matches the disk, and the replacement of old.txt, which comes before it in kPaths, has to be
// undone.
TEST_F(TransactionTest, TargetAppearedAfterReviewRollsEverythingBack) {
  test::files_write(ws, kBefore);
  Transaction transaction = begin_staged(kStaged);
  ASSERT_TRUE(transaction_prepare(transaction, kPaths).has_value());
  test::write_file(ws / "Assets/Sub/added.txt", "appeared");
  // Taken after the unexpected file was written, so the later comparison also proves that its text
  // "appeared" was neither overwritten nor removed.
  Tree before = test::tree_read(ws);

  auto outcome = commit(transaction);
  EXPECT_APP_ERROR(outcome, "transaction_changed",
                   (ws / "Assets/Sub/added.txt").string() + " appeared after review. Review changes again.");
  EXPECT_EQ(state_on_disk(transaction), "rolled-back");
  EXPECT_EQ(test::tree_read(ws), before);
  // Entries never reached keep their staged copies.
  EXPECT_EQ(test::read_file(transaction.folder / "staged/Packages/com.a/package.json"), "a2");
  EXPECT_TRUE(activity_messages().empty());
  // A completed rollback needs no recovery, so even before the folder is cleaned up it does not
  // block the workspace.
  ASSERT_TRUE(transaction_pending_check(ws).has_value());

  transaction_finish(transaction, *operation, outcome);
  EXPECT_FALSE(fs::exists(transaction.folder));
}

// The library is written after the files have been moved, so an error there arrives with the new
// files already in place and must bring the old ones back.
TEST_F(TransactionTest, FailingClosingRecordUndoesEveryMove) {
  test::files_write(ws, kBefore);
  Tree before = test::tree_read(ws);
  Transaction transaction = begin_staged(kStaged);
  ASSERT_TRUE(transaction_prepare(transaction, kPaths).has_value());
  // The library cannot be written: its file is a folder.
  fs::create_directories(dir / "data/library.json");
  auto outcome = commit(transaction);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, "library_recovery_path");
  EXPECT_EQ(state_on_disk(transaction), "rolled-back");
  EXPECT_EQ(test::tree_read(ws), before);
  // The installed copies went back to their staged places.
  EXPECT_EQ(test::read_file(transaction.folder / "staged/Assets/Sub/added.txt"), "added");
}

// At the time the callback runs, gone.txt has already been moved out of the workspace. The file
// written there stands in the way of the rollback, which moves it to "displaced" before putting
// the old one back.
TEST_F(TransactionTest, RollbackSetsAsideWhatItFindsInsteadOfDeletingIt) {
  test::files_write(ws, kBefore);
  Transaction transaction = begin_staged(kStaged);
  ASSERT_TRUE(transaction_prepare(transaction, kPaths).has_value());
  // Calls transaction_commit directly to supply its own closing step. That step runs after the
  // moves, and its error both starts the rollback and becomes the error of the outcome.
  auto outcome = transaction_commit(transaction, *operation, [&]() -> Result<void> {
    test::write_file(ws / "Assets/gone.txt", "saved by the user meanwhile");
    return std::unexpected(error_new("library_busy", "busy"));
  });
  EXPECT_APP_ERROR(outcome, "library_busy", "busy");
  // The workspace holds the original "gone" again, not the text written in between, which survives
  // only in the transaction folder.
  EXPECT_EQ(test::tree_read(ws), test::tree_of(kBefore));
  EXPECT_EQ(test::read_file(transaction.folder / "displaced/Assets/gone.txt"), "saved by the user meanwhile");
  // The folder and its set-aside file stay as the operation's recovery path.
  transaction_finish(transaction, *operation, outcome);
  EXPECT_TRUE(fs::exists(transaction.folder / "displaced/Assets/gone.txt"));
  EXPECT_EQ(operation_snapshot(*operation)->recoveryPath, transaction.folder.string());
  // The kept folder is there for the user to look at, but it must not stop the next operation.
  EXPECT_TRUE(transaction_pending_check(ws).has_value());
}

TEST_F(TransactionTest, FailedRollbackKeepsTheFolderForRecovery) {
  test::files_write(ws, kBefore);
  Transaction transaction = begin_staged(kStaged);
  ASSERT_TRUE(transaction_prepare(transaction, kPaths).has_value());
  auto outcome = transaction_commit(transaction, *operation, [&]() -> Result<void> {
    // Packages becomes a link: the rollback refuses to write through it.
    fs::rename(ws / "Packages", dir / "Packages.real");
    // The link leads to the same package files, so following it would appear to work. It is the
    // link check that stops the rollback.
    fs::create_directory_symlink(dir / "Packages.real", ws / "Packages");
    return std::unexpected(error_new("library_busy", "The library is busy."));
  });
  // Both errors have to reach the user: first the one that made the commit fail, then the one that
  // stopped the rollback, followed by the folder to keep.
  EXPECT_APP_ERROR(outcome, "rollback_failed",
                   "The library is busy. Recovery also stopped: A transaction cannot change a symbolic link: " +
                       (ws / "Packages").string() + ". Keep " + transaction.folder.string() + " and use its recovery files.");
  // The state is left as it was when the rollback stopped. The pending check below takes it for an
  // interrupted change and refuses further work until recovery.
  EXPECT_EQ(state_on_disk(transaction), "rolling-back");
  transaction_finish(transaction, *operation, outcome);
  EXPECT_TRUE(fs::exists(transaction.folder / "journal.json"));
  EXPECT_EQ(operation_snapshot(*operation)->recoveryPath, transaction.folder.string());
  EXPECT_APP_ERROR(transaction_pending_check(ws), "recovery_required",
                   "An interrupted workspace change needs review. Open Recovery before starting another operation.");
}

// The cancel request arrives between prepare and commit. Commit notices it before it moves a file,
// so the journal stays at "prepared" and there is nothing to roll back.
TEST_F(TransactionTest, CancelBeforeTheCommitStepLeavesTheWorkspaceUntouched) {
  test::files_write(ws, kBefore);
  Tree before = test::tree_read(ws);
  Transaction transaction = begin_staged(kStaged);
  ASSERT_TRUE(transaction_prepare(transaction, kPaths).has_value());
  ASSERT_TRUE(operation_cancel(*monitor, operation->record.id).has_value());
  auto outcome = commit(transaction);
  EXPECT_APP_ERROR(outcome, "cancelled", "The operation was cancelled.");
  EXPECT_EQ(state_on_disk(transaction), "prepared");
  EXPECT_EQ(test::tree_read(ws), before);
  // Nothing from the workspace was saved in this folder, so finishing may delete it although the
  // outcome is an error.
  transaction_finish(transaction, *operation, outcome);
  EXPECT_FALSE(fs::exists(transaction.folder));
  EXPECT_FALSE(operation_snapshot(*operation)->recoveryPath.has_value());
}

// The same transaction is used for several refusals, which works because a refused prepare adds no
// entries and leaves the journal at "staging".
TEST_F(TransactionTest, PrepareRefusals) {
  Transaction transaction = begin_staged({});
  // The two names differ only in the case of their first accented letter. Prepare counts them as
  // one file, so it folds case beyond A-Z, unlike transaction_paths_check, which lets such a pair
  // through.
  EXPECT_APP_ERROR(transaction_prepare(transaction, {"Assets/\xC3\x89t\xC3\xA9", "Assets/\xC3\xA9t\xC3\xA9"}),
                   "transaction_duplicate", "The transaction repeats a file path.");
  EXPECT_APP_ERROR(transaction_prepare(transaction, {"Library/x"}), "transaction_paths",
                   "Recovery paths must belong to Assets, Packages or ProjectSettings.");
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", ws / "Assets");
  EXPECT_APP_ERROR(transaction_prepare(transaction, {"Assets/x"}), "workspace_symlink",
                   "A transaction cannot change a symbolic link: " + (ws / "Assets").string());
  EXPECT_TRUE(transaction.journal.entries.empty());
  EXPECT_EQ(state_on_disk(transaction), "staging");
  // Staged paths are checked before they are joined to the folder; otherwise the two ".." parts
  // would lead out of the staging area.
  EXPECT_APP_ERROR(transaction_staged_path(transaction, "Assets/../../x"), "unsafe_path",
                   "Unsafe path component in Assets/../../x");
}

TEST_F(TransactionTest, BeginNeverLeavesABlockingFolder) {
  // Leftovers of a begin and a clean-up that were cut off are cleared; other names stay.
  const std::string id = id_generate();
  fs::create_directories(ws / ".quenlow" / (".begin-" + id) / "staged");
  fs::create_directories(ws / ".quenlow" / (".finished-" + id) / "before/Assets");
  test::write_file(ws / ".quenlow/.begin-notes.txt", "mine");
  auto transaction = transaction_begin(ws);
  ASSERT_TRUE(transaction.has_value());
  EXPECT_EQ(state_folder_names(), (std::vector<std::string>{".begin-notes.txt", "transactions"}));
  EXPECT_TRUE(fs::is_directory(transaction->folder / "staged"));
  EXPECT_TRUE(fs::is_directory(transaction->folder / "before"));

  // A begin that cannot create its folder leaves nothing in "transactions".
  fs::path other = dir / "other";
  // A plain file where the "transactions" folder belongs makes the creation fail without depending
  // on permissions, which root would bypass.
  test::write_file(other / ".quenlow/transactions", "a file");
  auto failed = transaction_begin(other);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "filesystem");
  // Only the start is compared, because the rest holds the name of the new folder and is different
  // on each run.
  EXPECT_TRUE(failed.error().message.starts_with("Could not create transaction staging " + (other / ".quenlow/transactions/").string()));
  // The single remaining file shows that the failed begin also removed what it had built beside
  // "transactions".
  EXPECT_EQ(test::tree_read(other / ".quenlow", ""), Tree({{"transactions", "a file"}}));
}

// A migration replaces whole top folders and then records the editor on the project. If the
// project is not in the library, the closing step fails and the folders go back.
TEST_F(TransactionTest, MigrationCommitBindsTheEditorOrRollsBack) {
  test::files_write(ws, {{"Assets/a.txt", "2019"}, {"ProjectSettings/ProjectVersion.txt", "2019"}});
  Tree before = test::tree_read(ws);
  // Returns the transaction with its outcome, because the caller still has to inspect the journal
  // and call transaction_finish. The operation is read from the fixture at the time of the call,
  // so a later call uses whichever one is set then.
  auto migrate = [&](const std::string& workspace_id) {
    Transaction transaction = begin_staged({{"Assets/a.txt", "2022"}, {"ProjectSettings/ProjectVersion.txt", "2022"}});
    EXPECT_TRUE(transaction_prepare(transaction, {"Assets", "ProjectSettings"}).has_value());
    auto outcome = transaction_commit_migration(transaction, *operation, *store, workspace_id, "Avatar", "e1", "2022.3.22f1");
    return std::make_pair(std::move(transaction), outcome);
  };

  // The record is not in the library: nothing installed, nothing recorded.
  auto [missing, refused] = migrate("w1");
  EXPECT_APP_ERROR(refused, "project_missing", "The workspace was removed during migration.");
  EXPECT_EQ(missing.journal.state, "rolled-back");
  EXPECT_EQ(test::tree_read(ws), before);
  EXPECT_TRUE(activity_messages().empty());
  transaction_finish(missing, *operation, refused);

  // The library needs an entry with the id "w1" for the second run to find. The shared record
  // stays as it is, and the copy gets the workspace path.
  ProjectRecord project = record;
  project.path = ws.string();
  ASSERT_TRUE(library_update(*store, [&](Library& library) -> Result<void> {
                library.projects.push_back(project);
                return {};
              }).has_value());
  // The first operation has already been through a commit attempt, so the second migration gets
  // one of its own.
  operation = *operation_start(*monitor, dir / "data", "migration", "w2", "Prepare a workspace migration");
  auto [done, outcome] = migrate("w1");
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(test::read_file(ws / "ProjectSettings/ProjectVersion.txt"), "2022");
  EXPECT_EQ(library_load(*store)->projects.at(0).editorId, "e1");
  EXPECT_EQ(activity_messages(), std::vector<std::string>{"Migrated Avatar using Unity 2022.3.22f1."});
}

// Old entries are renamed into "before" as they are. Copying would fail here: opening a FIFO
// without a writer blocks, a socket file cannot be opened, and a followed link would reach files
// outside the workspace.
TEST_F(TransactionTest, LinksFifosAndSocketsAreMovedNeverFollowedOrOpened) {
  test::write_file(dir / "outside/precious.txt", "precious");
  test::files_write(ws, {{"Packages/com.b/package.json", "b1"}});
  fs::create_directory_symlink(dir / "outside", ws / "Packages/com.b/link");
  fs::create_directories(ws / "Assets");
  ASSERT_EQ(::mkfifo((ws / "Assets/pipe").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = (ws / "Assets/sock").string();
  // The address has a fixed-size path buffer. The strict comparison leaves room for the closing
  // zero byte, which is already there because the address was zero-initialised.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  // Binding is what creates the socket file in the workspace; no connection is needed.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  Transaction transaction = begin_staged({{"Packages/com.b/package.json", "b2"}});
  ASSERT_TRUE(transaction_prepare(transaction, {"Assets/pipe", "Assets/sock", "Packages/com.b"}).has_value());
  auto outcome = commit(transaction);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  struct stat st {};
  // lstat reports on the entry itself, without following a link or opening the FIFO.
  ASSERT_EQ(::lstat((transaction.folder / "before/Assets/pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat((transaction.folder / "before/Assets/sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_TRUE(fs::is_symlink(transaction.folder / "before/Packages/com.b/link"));
  // Assets stays as an empty folder, since its two entries were named one by one and not the
  // folder itself. The old link inside the package is gone with the rest of that package.
  EXPECT_EQ(test::tree_read(ws), (Tree{{"Assets", "<dir>"},
                                       {"Packages", "<dir>"},
                                       {"Packages/com.b", "<dir>"},
                                       {"Packages/com.b/package.json", "b2"}}));
  transaction_finish(transaction, *operation, outcome);
  ::close(sock);
  EXPECT_FALSE(fs::exists(transaction.folder));
  // Finishing deleted the saved package with the link in it. The file behind the link must still
  // be there, so the link was removed and not what it points to.
  EXPECT_EQ(test::read_file(dir / "outside/precious.txt"), "precious");

  // A link where a folder is expected is refused before anything moves.
  fs::create_directory_symlink(dir / "outside", ws / "Packages/com.c");
  Transaction second = begin_staged({{"Packages/com.c/package.json", "c"}});
  EXPECT_APP_ERROR(transaction_prepare(second, {"Packages/com.c"}), "workspace_symlink",
                   "A transaction cannot change a symbolic link: " + (ws / "Packages/com.c").string());
}

// Removal is used on saved folders that may hold anything, so it must delete links as links, at
// any depth and at the top, and must not open a FIFO, where it would hang.
TEST(TransactionFileRemove, RemovesTreesWithoutFollowingLinksOrOpeningSpecialFiles) {
  TempDir dir;
  test::write_file(dir / "outside/precious.txt", "precious");
  test::write_file(dir / "tree/a/b/c.txt", "c");
  fs::create_directory_symlink(dir / "outside", dir / "tree/a/link");
  fs::create_symlink(dir / "outside/precious.txt", dir / "tree/file-link");
  ASSERT_EQ(::mkfifo((dir / "tree/a/fifo").c_str(), 0600), 0);
  ASSERT_TRUE(transaction_file_remove(dir / "tree").has_value());
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_EQ(test::read_file(dir / "outside/precious.txt"), "precious");

  fs::create_directory_symlink(dir / "outside", dir / "top-link");
  ASSERT_TRUE(transaction_file_remove(dir / "top-link").has_value());
  EXPECT_FALSE(fs::is_symlink(dir / "top-link"));
  EXPECT_TRUE(fs::exists(dir / "outside/precious.txt"));
  // A path that does not exist counts as removed, so repeating a removal that was cut off is no
  // error.
  EXPECT_TRUE(transaction_file_remove(dir / "missing").has_value());
}

}  // namespace
}  // namespace quenlow

namespace quenlow {
namespace {

// A committed folder that cannot leave "transactions" is tried again, then
// marked so that it no longer blocks the workspace.
TEST_F(TransactionTest, CommittedFolderThatCannotGoDoesNotBlock) {
  test::files_write(ws, kBefore);
  Transaction transaction = begin_staged(kStaged);
  ASSERT_TRUE(transaction_prepare(transaction, kPaths).has_value());
  auto outcome = commit(transaction);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  // The clean-up's own place is taken, so the folder cannot move there.
  test::write_file(ws / ".quenlow" / (".finished-" + transaction.journal.id) / "held", "x");
  // A folder can be renamed onto an empty folder but not onto one with content, so the file "held"
  // makes the move fail. Finish reports nothing itself; the result shows in the folder and its
  // journal.
  transaction_finish(transaction, *operation, outcome);
  ASSERT_TRUE(fs::exists(transaction.folder));
  // The state is no longer "committed", which records that the new files stand and the folder is
  // merely left over.
  EXPECT_EQ(state_on_disk(transaction), "kept-current");
  EXPECT_TRUE(transaction_pending_check(ws).has_value());
}

// A file nobody may delete, root included, until the guard goes.
class Undeletable {
 public:
  // Read access is enough to change the flags, but the change needs a file system that supports
  // them and the privilege to set this one. If a step fails, set() stays false and the file
  // remains an ordinary one.
  explicit Undeletable(const fs::path& file) : file_(file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    // The current flags are read first and the new one is added to them, so others on the file are
    // kept. The comma makes sure that the flag is added before the value is written back.
    set_ = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0) ::close(fd);
  }
  // Without this the temporary folder could not be deleted at the end of the test. It opens the
  // file again by path, so that path must be up to date.
  ~Undeletable() {
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      // Takes away this one bit and leaves the other flags as they were read.
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  // Must be checked before a test relies on the file staying.
  bool set() const { return set_; }
  // The file was moved with its folder: the flag is cleared there.
  void moved_to(const fs::path& file) { file_ = file; }

 private:
  // A path and not an open handle, so it goes stale when a parent folder is renamed.
  fs::path file_;
  bool set_ = false;
};

// A committed change whose old files cannot all be deleted completes, and
// its record names the folder that keeps them.
TEST_F(TransactionTest, FolderThatCannotBeDeletedIsNamedOnTheRecord) {
  test::files_write(ws, kBefore);
  Transaction transaction = begin_staged(kStaged);
  ASSERT_TRUE(transaction_prepare(transaction, kPaths).has_value());
  auto outcome = commit(transaction);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  test::write_file(transaction.folder / "stuck" / "held", "x");
  const fs::path finished = ws / ".quenlow" / (".finished-" + transaction.journal.id);
  // A local object, so the flag is cleared before the fixture deletes its temporary folder, also
  // when the test is skipped or stops early.
  Undeletable held(transaction.folder / "stuck" / "held");
  if (!held.set()) GTEST_SKIP() << "this file system cannot make a file undeletable";
  // The flag protects the file but not its parent folders, so the transaction folder can still be
  // renamed to its ".finished-" place. Only the deletion that follows gets stuck.
  transaction_finish(transaction, *operation, outcome);
  // Has to come before the next assertion: if that one ended the test, the destructor would look
  // in the old place and leave the flag set.
  held.moved_to(finished / "stuck" / "held");
  ASSERT_TRUE(fs::exists(finished / "stuck" / "held"));
  // Finishing without an error is what makes the status "completed"; the undeleted folder does not
  // turn the operation into a failure.
  operation_finish(*operation, std::nullopt);
  Operation record = operation_snapshot(*operation).value();
  EXPECT_EQ(record.status, "completed");
  EXPECT_EQ(record.keptPath, finished.string());
  EXPECT_NE(record.message.find(finished.string()), std::string::npos) << record.message;
  EXPECT_TRUE(transaction_pending_check(ws).has_value());
}

// Three transactions in one workspace stop at different states. Those at "staging" and "prepared"
// have moved nothing, so their folders can go, and the sweep returns 2. The committed one holds
// the old files and is left for transaction_finish.
TEST_F(TransactionTest, UnstartedLeftoversAreSwept) {
  test::files_write(ws, kBefore);
  Transaction staging = begin_staged(kStaged);
  Transaction prepared = begin_staged(kStaged);
  ASSERT_TRUE(transaction_prepare(prepared, kPaths).has_value());
  Transaction committed = begin_staged(kStaged);
  ASSERT_TRUE(transaction_prepare(committed, kPaths).has_value());
  ASSERT_TRUE(commit(committed).has_value());
  EXPECT_EQ(transaction_unstarted_sweep(ws), 2u);
  EXPECT_FALSE(fs::exists(staging.folder));
  EXPECT_FALSE(fs::exists(prepared.folder));
  EXPECT_TRUE(fs::exists(committed.folder));
}

}  // namespace
}  // namespace quenlow
