/*
 * Exercises finishing an interrupted workspace change, either by putting the saved files back or
 * by keeping the current ones. The fixture builds a workspace, a store and an operation; a test
 * then leaves a half-finished change on disk, builds a review and passes the review's fingerprint
 * to the apply step. Applying refuses a fingerprint that no longer matches the disk, so the review
 * has to come after the last edit to the files. Results are read back from the workspace, the
 * history folder under .quenlow/recoveries, the library's activity and the operation's record.
 */
#include <sys/file.h>
#include <fcntl.h>

#include "recovery/recovery_apply.hpp"
#include "recovery/recovery_review.hpp"
#include "recovery_support.hpp"
#include "transactions/pending_check.hpp"
#include "transactions/rescue.hpp"

namespace quenlow {
namespace {

using test::TempDir;
using test::Tree;
using test::kPaths;
using test::kStaged;
namespace fs = std::filesystem;

// The workspace before any change. The staged change replaces old.txt and the package, adds
// Assets/Sub/added.txt and deletes gone.txt, so overwriting, adding and deleting are all covered;
// keep.txt must stay untouched.
const Tree kBefore = {{"Assets/keep.txt", "keep"},
                      {"Assets/old.txt", "old"},
                      {"Assets/gone.txt", "gone"},
                      {"Packages/com.a/package.json", "a1"},
                      {"Packages/com.a/Runtime/x.cs", "x1"},
                      {"ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\nm_EditorVersionWithRevision: 2022.3.22f1 (abc123)\n"}};

// Holds one workspace under a temporary directory, known to the library as w1, and one running
// operation that a test may use for several apply calls.
class RecoveryApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::files_write(ws, kBefore);
    fs::create_directories(ws / "Assets");
    record = test::workspace_record(ws);
    store = test::store_with_workspace(dir / "data", record);
    monitor = operation_monitor_new(dir / "data");
    operation = *operation_start(*monitor, dir / "data", "recovery", "w1", "Review interrupted workspace changes");
  }

  // Without a fingerprint this builds a fresh review and applies it at once, so a refusal is not
  // due to a stale review. A failed review is recorded and returned as the error, because the
  // ASSERT macros cannot be used in a function that returns a value.
  Result<fs::path> apply(const std::string& id, RecoveryAction action, std::string fingerprint = "") {
    if (fingerprint.empty()) {
      auto review = recovery_preview_build(*store, "w1", id);
      EXPECT_TRUE(review.has_value()) << review.error().message;
      if (!review) return std::unexpected(review.error());
      fingerprint = review->fingerprint;
    }
    return recovery_apply_run(*store, "w1", id, fingerprint, action, *operation);
  }

  // Files under the history's rescued-current/<id>/ folders, keyed by their
  // path inside the workspace.
  Tree retained(const fs::path& history) {
    // Folders from several attempts are merged into one tree; a path found in two of them keeps
    // only one body. Directory markers are left out.
    Tree files;
    if (!fs::exists(history / "rescued-current")) return files;
    for (const auto& one : fs::directory_iterator(history / "rescued-current")) {
      EXPECT_TRUE(id_is_valid(one.path().filename().string()));
      for (const auto& [relative, body] : test::tree_read(one.path(), ""))
        if (body != "<dir>") files[relative] = body;
    }
    return files;
  }

  // Joins kind and message for comparison. The newest entry is first, which is why the tests look
  // at front().
  std::vector<std::string> activity() {
    std::vector<std::string> out;
    Library library = *library_load(*store);
    for (const auto& entry : library.activity) out.push_back(entry.kind + ": " + entry.message);
    return out;
  }

  // Declared first because ws is built from it, and members are destroyed in reverse order, so the
  // store and the monitor go before the directory does.
  TempDir dir;
  fs::path ws = dir / "ws";
  ProjectRecord record;
  std::shared_ptr<Store> store;
  std::shared_ptr<OperationMonitor> monitor;
  OperationEntryRef operation;
};

TEST_F(RecoveryApplyTest, RestoringACommittedChangeBringsBackTheBeforeTreeAndRetainsTheCurrentFiles) {
  const Tree before_tree = test::tree_read(ws);
  Transaction transaction = test::interrupted_change(ws, kStaged, kPaths, "committed");
  const Tree changed_tree = test::tree_read(ws);

  auto history = apply(transaction.journal.id, RecoveryAction::restore);
  ASSERT_TRUE(history.has_value()) << history.error().message;
  EXPECT_EQ(*history, ws / ".quenlow/recoveries" / transaction.journal.id);
  EXPECT_EQ(test::files_of(test::tree_read(ws)), test::files_of(before_tree));
  // Retained are the files the restoration replaced or removed. gone.txt has no entry: the change
  // had deleted it, so there was no current file to keep.
  EXPECT_EQ(retained(*history), (Tree{{"Assets/old.txt", "new"},
                                      {"Assets/Sub/added.txt", "added"},
                                      {"Packages/com.a/package.json", "a2"}}));
  EXPECT_FALSE(fs::exists(transaction.folder));
  EXPECT_TRUE(transaction_pending_check(ws).has_value());
  EXPECT_EQ(json::Value::parse(test::read_file(*history / "journal.json"))["state"], "recovered");
  auto rescue = json::Value::parse(test::read_file(*history / "rescue.json"));
  EXPECT_EQ(rescue["action"], "restore");
  for (const auto& step : rescue["steps"]) EXPECT_EQ(step["done"], true);
  EXPECT_EQ(activity().front(), "workspace-recovery: Restored saved changes for Avatar. Retained files: " + history->string());
  auto snapshot = *operation_snapshot(*operation);
  EXPECT_EQ(snapshot.phase, "restoring");
  // One step per restored or removed path: old.txt, added.txt, gone.txt and the package as a
  // whole, which makes 4.
  EXPECT_EQ(snapshot.completed, 4u);
  EXPECT_EQ(snapshot.total, 4u);
  // This is still the folder's old place, although the folder itself has moved by now.
  EXPECT_EQ(snapshot.recoveryPath, transaction.folder.string());
  // Once restoring has begun, cancelling is off, since stopping midway would leave a mix of old
  // and new files.
  EXPECT_FALSE(snapshot.cancellable);
  (void)changed_tree;

  // The folder is gone from "transactions": a second apply fails in the load.
  auto again = recovery_apply_run(*store, "w1", transaction.journal.id, "x", RecoveryAction::keep_current, *operation);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, "filesystem");
}

TEST_F(RecoveryApplyTest, AStaleReviewOrANothingToRestoreChangesNothing) {
  Transaction transaction = test::interrupted_change(ws, kStaged, kPaths, "committed");
  auto review = recovery_preview_build(*store, "w1", transaction.journal.id);
  ASSERT_TRUE(review.has_value());
  // The edit hits the saved copy, not a workspace file, so the fingerprint has to cover the saved
  // copies as well.
  test::write_file(transaction.folder / "before/Assets/old.txt", "OLD");
  const Tree now = test::tree_read(ws, "");
  EXPECT_APP_ERROR(recovery_apply_run(*store, "w1", transaction.journal.id, review->fingerprint, RecoveryAction::restore, *operation),
                   "recovery_stale", "Files changed after this recovery review. Review again before applying it.");
  EXPECT_EQ(test::tree_read(ws, ""), now);
  EXPECT_TRUE(operation_snapshot(*operation)->cancellable);

  // A change with no paths has nothing to put back. Its review is fresh, so this refusal is about
  // the action, unlike the stale one above.
  Transaction untouched = test::interrupted_change(dir / "ws", {}, {}, "prepared");
  auto nothing = apply(untouched.journal.id, RecoveryAction::restore);
  EXPECT_APP_ERROR(nothing, "recovery_action", "This journal has no pending file restoration that can be applied.");
}

TEST_F(RecoveryApplyTest, BlockedEntryRefusesRestoreAndKeepCurrentMovesTheFolderOnly) {
  Transaction transaction = test::interrupted_change(ws, kStaged, kPaths, "recovering");
  auto review = recovery_preview_build(*store, "w1", transaction.journal.id);
  // The steps are saved before the copy of gone.txt is edited, so the rescue file describes the
  // copy as it was and the next review finds a mismatch that blocks restoring.
  ASSERT_TRUE(rescue_write(transaction.folder, Rescue{1, RecoveryAction::restore, "t", review->steps}).has_value());
  test::write_file(transaction.folder / "before/Assets/gone.txt", "edited after the change");
  ASSERT_FALSE(recovery_preview_build(*store, "w1", transaction.journal.id)->canRestore);
  EXPECT_APP_ERROR(apply(transaction.journal.id, RecoveryAction::restore), "recovery_action",
                   "This journal has no pending file restoration that can be applied.");

  const Tree workspace_files = test::tree_read(ws);
  // Keeping the current files stays possible when restoring is blocked, as it leaves the workspace
  // files alone and needs no intact saved copy.
  auto history = apply(transaction.journal.id, RecoveryAction::keep_current);
  ASSERT_TRUE(history.has_value()) << history.error().message;
  EXPECT_EQ(test::tree_read(ws), workspace_files);
  EXPECT_EQ(test::read_file(*history / "before/Assets/gone.txt"), "edited after the change");
  EXPECT_EQ(json::Value::parse(test::read_file(*history / "journal.json"))["state"], "kept-current");
  EXPECT_TRUE(transaction_pending_check(ws).has_value());
  EXPECT_EQ(activity().front(), "workspace-recovery: Kept the current workspace for Avatar. Retained files: " + history->string());
  // The record says where the staged files went.
  Operation record = *operation_snapshot(*operation);
  EXPECT_EQ(record.keptPath, history->string());
  EXPECT_NE(record.message.find(history->string()), std::string::npos) << record.message;
}

TEST_F(RecoveryApplyTest, AnInterruptedRestorationFinishesOnlyWhatIsLeft) {
  const Tree before_tree = test::tree_read(ws);
  Transaction transaction = test::interrupted_change(ws, kStaged, kPaths, "recovering");
  auto review = recovery_preview_build(*store, "w1", transaction.journal.id);
  Rescue rescue{1, RecoveryAction::restore, "t", review->steps};
  const fs::path aside = transaction.folder / "rescued-current" / id_generate();
  // Step 0 done; step 1's file moved aside but not marked; step 2's saved
  // copy back in place but not marked; step 3 untouched.
  fs::create_directories(aside / "Assets/Sub");
  // The current file has to move aside first; renaming the saved copy onto it would replace it and
  // lose its content.
  fs::rename(ws / "Assets/old.txt", aside / "Assets/old.txt");
  fs::rename(transaction.folder / "before/Assets/old.txt", ws / "Assets/old.txt");
  rescue.steps[0].done = true;
  fs::rename(ws / "Assets/Sub/added.txt", aside / "Assets/Sub/added.txt");
  fs::rename(transaction.folder / "before/Assets/gone.txt", ws / "Assets/gone.txt");
  ASSERT_TRUE(rescue_write(transaction.folder, rescue).has_value());

  auto resumed = recovery_preview_build(*store, "w1", transaction.journal.id);
  ASSERT_TRUE(resumed.has_value()) << resumed.error().message;
  EXPECT_TRUE(resumed->resume);
  EXPECT_TRUE(resumed->canRestore);
  std::vector<std::string> statuses;
  for (const auto& entry : resumed->entries) statuses.push_back(entry.action + "/" + entry.status);
  // Only the recorded mark counts as done. Steps 1 and 2 have their files in place already, yet
  // stay pending until the next run.
  EXPECT_EQ(statuses, (std::vector<std::string>{"restore/done", "remove/pending", "restore/pending", "restore/pending"}));

  auto history = recovery_apply_run(*store, "w1", transaction.journal.id, resumed->fingerprint, RecoveryAction::restore, *operation);
  ASSERT_TRUE(history.has_value()) << history.error().message;
  EXPECT_EQ(test::files_of(test::tree_read(ws)), test::files_of(before_tree));
  EXPECT_EQ(retained(*history), (Tree{{"Assets/old.txt", "new"},
                                      {"Assets/Sub/added.txt", "added"},
                                      {"Packages/com.a/package.json", "a2"}}));
}

TEST_F(RecoveryApplyTest, UnreadableFolderCanOnlyBeKeptAndMovesUntouched) {
  const fs::path folder = ws / ".quenlow/transactions" / id_generate();
  // Cut-off JSON, as left by a write that stopped midway. The folder still closes the gate, so
  // damage cannot be mistaken for a finished change.
  test::write_file(folder / "journal.json", "{\"id\":");
  test::write_file(folder / "before/Assets/x.txt", "saved");
  const Tree inside = test::tree_read(folder, "");
  auto gate = transaction_pending_check(ws);
  ASSERT_FALSE(gate.has_value());
  EXPECT_EQ(gate.error().code, "recovery_required");

  const std::string id = folder.filename();
  EXPECT_APP_ERROR(apply(id, RecoveryAction::restore), "recovery_action",
                   "This journal has no pending file restoration that can be applied.");
  auto history = apply(id, RecoveryAction::keep_current);
  ASSERT_TRUE(history.has_value()) << history.error().message;
  // The folder arrives unchanged, journal included: with an unreadable journal there is no state
  // to rewrite to kept-current.
  EXPECT_EQ(test::tree_read(*history, ""), inside);
  EXPECT_TRUE(transaction_pending_check(ws).has_value());
}

TEST_F(RecoveryApplyTest, CancelBeforeTheCommitStepAndAnOpenUnityChangeNothing) {
  Transaction transaction = test::interrupted_change(ws, kStaged, kPaths, "committed");
  const Tree now = test::tree_read(ws, "");
  {
    test::write_file(ws / "Temp/UnityLockfile", "");
    // An flock belongs to the open file description, so this separate open makes the lock count
    // against the code under test even inside the same process. Closing the descriptor releases
    // it.
    int fd = ::open((ws / "Temp/UnityLockfile").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_APP_ERROR(apply(transaction.journal.id, RecoveryAction::restore), "project_busy",
                     "Unity or another process has this workspace open.");
    ::close(fd);
  }
  // Read again because Temp/UnityLockfile now exists and the earlier tree lacks it.
  const Tree with_lockfile = test::tree_read(ws, "");
  ASSERT_TRUE(operation_cancel(*monitor, operation_snapshot(*operation)->id).has_value());
  EXPECT_APP_ERROR(apply(transaction.journal.id, RecoveryAction::restore), "cancelled", "The operation was cancelled.");
  EXPECT_EQ(test::tree_read(ws, ""), with_lockfile);
  EXPECT_EQ(operation_snapshot(*operation)->recoveryPath, transaction.folder.string());
  (void)now;
}

// The pinned editor stays only while it matches the restored version.
TEST_F(RecoveryApplyTest, PinnedEditorFollowsTheRestoredUnityVersion) {
  // A version must match exactly; a revision only counts when both sides have one, and its letter
  // case is ignored, so ABC123 matches abc123. A version that cannot be read drops the pin.
  const struct {
    const char* what;
    std::string version;
    std::optional<std::string> revision;
    std::string project_version;
    bool kept;
  } cases[] = {
      {"same version and revision", "2022.3.22f1", "ABC123", kBefore.at("ProjectSettings/ProjectVersion.txt"), true},
      {"editor revision unknown", "2022.3.22f1", std::nullopt, kBefore.at("ProjectSettings/ProjectVersion.txt"), true},
      {"workspace revision unknown", "2022.3.22f1", "zzz", "m_EditorVersion: 2022.3.22f1\n", true},
      {"other revision", "2022.3.22f1", "def456", kBefore.at("ProjectSettings/ProjectVersion.txt"), false},
      {"other version", "2022.3.21f1", std::nullopt, kBefore.at("ProjectSettings/ProjectVersion.txt"), false},
      {"unreadable version", "2022.3.22f1", std::nullopt, "m_EditorVersion: soon\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file(ws / "ProjectSettings/ProjectVersion.txt", c.project_version);
    // Sets the editor again for each case, because a case that dropped the pin would otherwise
    // leave the next one without it.
    ASSERT_TRUE(library_update(*store, [&](Library& library) -> Result<void> {
      library.editors = {Editor{"e1", "/opt/unity/Editor/Unity", c.version, "manual", c.revision}};
      library.projects[0].editorId = "e1";
      return {};
    }));
    ASSERT_TRUE(recovery_library_record(*store, "w1", ws, RecoveryAction::keep_current, "Avatar", ws / "h").has_value());
    EXPECT_EQ(library_load(*store)->projects[0].editorId.has_value(), c.kept);
  }
  // A workspace gone from the library still gets its activity entry.
  ASSERT_TRUE(library_update(*store, [](Library& library) -> Result<void> {
    library.projects.clear();
    return {};
  }));
  ASSERT_TRUE(recovery_library_record(*store, "w1", ws, RecoveryAction::restore, "Avatar", ws / "h").has_value());
  EXPECT_EQ(activity().front(), "workspace-recovery: Restored saved changes for Avatar. Retained files: " + (ws / "h").string());
}

}  // namespace
}  // namespace quenlow
