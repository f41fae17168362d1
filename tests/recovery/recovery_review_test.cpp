/*
 * Checks how an interrupted change is reviewed before it is recovered: which steps can still put
 * files back, which warnings are given, and which fingerprint stands for the reviewed state. The
 * review tests leave a transaction on disk in a chosen state, alter files around it, then load the
 * journal again and compute the review, so the results come from disk and not from the Transaction
 * in memory. The preview tests start from the store instead, which adds the library lookup, the
 * workspace lock and the fallback for a folder whose journal cannot be loaded.
 */
#include "files/file_helpers.hpp"
#include "recovery/recovery_review.hpp"
#include "recovery_support.hpp"
#include "transactions/rescue.hpp"
#include "transactions/workspace_lock.hpp"

namespace quenlow {
namespace {

using test::TempDir;
using test::Tree;
using test::kPaths;
using test::kStaged;
namespace fs = std::filesystem;

// Together with kStaged and kPaths this gives one entry of each kind: old.txt is replaced,
// added.txt is new, gone.txt is deleted and com.a is replaced as a whole folder. keep.txt is in no
// entry and must not show up in a review.
const Tree kReviewBefore = {{"Assets/keep.txt", "keep"},
                      {"Assets/old.txt", "old"},
                      {"Assets/gone.txt", "gone"},
                      {"Packages/com.a/package.json", "a1"},
                      {"Packages/com.a/Runtime/x.cs", "x1"}};

class RecoveryReviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::files_write(ws, kReviewBefore);
    record = test::workspace_record(ws);
    store = test::store_with_workspace(dir / "data", record);
  }

  // Loads the journal from disk by id, so a test can change the folder after the interruption and
  // see the effect. A load error is handed on as the result. The store and the workspace lock are
  // not involved here; recovery_preview_build covers those.
  Result<RecoveryReview> review(const Transaction& transaction) {
    auto loaded = journal_load(ws, transaction.journal.id);
    if (!loaded) return std::unexpected(loaded.error());
    return recovery_review_compute(record, *loaded);
  }

  // A fatal assertion cannot be used in a function that returns a value, so a failed review is
  // reported as a non-fatal failure and gives an empty string.
  std::string fingerprint(const Transaction& transaction) {
    auto done = review(transaction);
    EXPECT_TRUE(done.has_value()) << done.error().message;
    return done ? done->fingerprint : "";
  }

  // Must stay above ws, whose initializer uses it: members are initialized in the order they are
  // declared. It is also destroyed last, after the store that lives inside it.
  TempDir dir;
  fs::path ws = dir / "ws";
  ProjectRecord record;
  std::shared_ptr<Store> store;
};

// Each line reads: path, action/status, current exists:bytes, previous exists:bytes.
// "Assets/gone.txt restore/pending 0:0 1:4" means the file is absent now and a saved copy of 4
// bytes can be put back.
std::string rows(const RecoveryReview& review) {
  std::string out;
  for (const auto& e : review.entries)
    out += e.relative + " " + e.action + "/" + e.status + " " + std::to_string(e.currentExists) + ":" +
           std::to_string(e.currentBytes) + " " + std::to_string(e.previousExists) + ":" + std::to_string(e.previousBytes) + "\n";
  return out;
}

TEST(RecoveryPathState, FilesFoldersAndLinks) {
  TempDir dir;
  // A path that does not exist is a valid state and not an error; reviews need it for added files,
  // which have no previous copy. The word "missing" stands where a digest would be.
  auto missing = recovery_path_state(dir / "nothing");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->exists);
  EXPECT_EQ(missing->bytes, 0u);
  EXPECT_EQ(missing->hash, "missing");

  test::write_file(dir / "f.txt", "hello");
  auto file = recovery_path_state(dir / "f.txt");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->bytes, 5u);
  // A single file is hashed as a map with one entry, the same form a folder uses, so the result
  // differs from the plain hash of its contents.
  EXPECT_EQ(file->hash, sha256_hex("{\"\":\"" + sha256_hex("hello") + "\"}"));

  test::write_file(dir / "d/a.txt", "A");
  test::write_file(dir / "d/sub/b.txt", "BB");
  fs::create_directories(dir / "d/empty");
  auto folder = recovery_path_state(dir / "d");
  ASSERT_TRUE(folder.has_value());
  // Only file contents count: 1 byte for A and 2 for BB give 3, and the folders add nothing.
  EXPECT_EQ(folder->bytes, 3u);
  // The map names each path relative to the folder, sorted, with folders marked "directory". That
  // is why even the folder without files is part of the digest.
  EXPECT_EQ(folder->hash, sha256_hex("{\"\":\"directory\",\"a.txt\":\"" + sha256_hex("A") +
                                     "\",\"empty\":\"directory\",\"sub\":\"directory\",\"sub/b.txt\":\"" + sha256_hex("BB") + "\"}"));

  // A rename inside the folder changes the digest though no byte changed.
  fs::rename(dir / "d/sub/b.txt", dir / "d/sub/c.txt");
  EXPECT_NE(recovery_path_state(dir / "d")->hash, folder->hash);

  // The link sits one level down, so the search for links has to reach into subfolders; a single
  // one refuses the whole path.
  fs::create_symlink("/etc", dir / "d/sub/link");
  EXPECT_APP_ERROR(recovery_path_state(dir / "d"), "recovery_symlink", "Recovery cannot move paths containing symbolic links.");
}

// The fingerprint text is fixed byte for byte: sorted keys at every depth,
// no white space, JSON escapes for quote, backslash and controls, UTF-8 as is.
TEST(RecoveryFingerprint, CanonicalTextOfAJournalWithAWorkspaceNameThatNeedsEscaping) {
  TempDir dir;
  // The workspace path is part of the journal, so this name carries a quote, a backslash, a tab, a
  // control byte and a two-byte UTF-8 letter into the fingerprint text.
  const fs::path ws = dir / "w\"s\\\t\x01\xc3\xa9";
  test::files_write(ws, {{"Assets/a.txt", "old"}});
  ProjectRecord record = test::workspace_record(ws);
  Transaction transaction = test::interrupted_change(ws, {{"Assets/a.txt", "new"}}, {"Assets/a.txt"}, "committed");
  auto review = recovery_review_compute(record, *journal_load(ws, transaction.journal.id));
  ASSERT_TRUE(review.has_value()) << review.error().message;

  auto digest = [](const std::string& bytes) { return sha256_hex("{\"\":\"" + sha256_hex(bytes) + "\"}"); };
  std::string project = (dir.path() / "w\\\"s\\\\\\t\\u0001\xc3\xa9").string();
  // The commit moved the staged file into the workspace, so current is "new", previous is "old" (3
  // bytes each) and staged is missing. A change in key order or number format here would give
  // other fingerprints for the same files.
  std::string text = "{\"journal\":{\"entries\":[{\"existed\":true,\"install\":true,\"relative\":\"Assets/a.txt\"}],\"id\":\"" +
                     transaction.journal.id + "\",\"project\":\"" + project +
                     "\",\"state\":\"committed\"},\"paths\":[{\"current\":{\"bytes\":3,\"exists\":true,\"hash\":\"" + digest("new") +
                     "\"},\"previous\":{\"bytes\":3,\"exists\":true,\"hash\":\"" + digest("old") +
                     "\"},\"relative\":\"Assets/a.txt\",\"staged\":{\"bytes\":0,\"exists\":false,\"hash\":\"missing\"}}],"
                     "\"rescue\":null}";
  EXPECT_EQ(review->fingerprint, sha256_hex(text));

  // With a rescue record its decoded value (keys sorted) takes the place of null.
  Rescue rescue{1, RecoveryAction::keep_current, "2026-01-01T00:00:00+00:00", {{"Assets/a.txt", StepAction::restore, "h", true}}};
  ASSERT_TRUE(rescue_write(transaction.folder, rescue).has_value());
  auto with_rescue = recovery_review_compute(record, *journal_load(ws, transaction.journal.id));
  ASSERT_TRUE(with_rescue.has_value()) << with_rescue.error().message;
  // The text ends in null}, five characters; replacing four from there swaps out null and keeps
  // the closing brace.
  text.replace(text.size() - 5, 4,
               "{\"action\":\"keep-current\",\"startedAt\":\"2026-01-01T00:00:00+00:00\",\"steps\":[{\"action\":\"restore\","
               "\"done\":true,\"previousHash\":\"h\",\"relative\":\"Assets/a.txt\"}],\"version\":1}");
  EXPECT_EQ(with_rescue->fingerprint, sha256_hex(text));
}

TEST_F(RecoveryReviewTest, CommittedChangeOffersEveryRestorationWithItsWarning) {
  Transaction transaction = test::interrupted_change(ws, kStaged, kPaths, "committed");
  auto done = review(transaction);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  // The installed com.a holds only package.json with "a2", 2 bytes, while its saved copy has "a1"
  // and "x1", 4 bytes. added.txt had no earlier version, so undoing it means removing it.
  EXPECT_EQ(rows(*done),
            "Assets/old.txt restore/pending 1:3 1:3\n"
            "Assets/Sub/added.txt remove/pending 1:5 0:0\n"
            "Assets/gone.txt restore/pending 0:0 1:4\n"
            "Packages/com.a restore/pending 1:2 1:4\n");
  EXPECT_TRUE(done->canRestore);
  EXPECT_FALSE(done->resume);
  EXPECT_EQ(done->warnings, std::vector<std::string>{"The files were marked committed. Restoring here reverses those saved file "
                                                     "changes; current files will be retained."});
  EXPECT_EQ(done->state, "committed");
  EXPECT_EQ(done->id, transaction.journal.id);
  EXPECT_EQ(done->projectName, "Avatar");
  EXPECT_EQ(done->path, transaction.folder.string());
  EXPECT_EQ(done->savedPath, (ws / ".quenlow/recoveries" / transaction.journal.id).string());
  ASSERT_EQ(done->steps.size(), 4u);
  // A removal has no saved copy to compare with, so it carries the value of an absent path. A
  // restore step carries the digest of its copy under before, which later shows whether that copy
  // was altered.
  EXPECT_EQ(done->steps[1].previousHash, "missing");
  EXPECT_EQ(done->steps[0].previousHash, recovery_path_state(transaction.folder / "before/Assets/old.txt")->hash);

  std::string answer = recovery_review_serialize(*done);
  EXPECT_TRUE(answer.starts_with("{\"id\":\"" + transaction.journal.id + "\",\"projectId\":\"w1\",\"projectName\":\"Avatar\","));
  // The steps are for the recovery code only and must not reach the serialized answer.
  EXPECT_EQ(answer.find("steps"), std::string::npos);
  EXPECT_NE(answer.find("{\"relative\":\"Assets/gone.txt\",\"action\":\"restore\",\"status\":\"pending\",\"currentExists\":false,"
                        "\"currentBytes\":0,\"previousExists\":true,\"previousBytes\":4}"),
            std::string::npos);
}

TEST_F(RecoveryReviewTest, UnfinishedStatesChooseStepsFromWhatMoved) {
  // Cut off half-way through the commit: only moved entries are restorable.
  Transaction half = test::interrupted_change(ws, kStaged, kPaths, "committing", 2);
  auto done = review(half);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  // With upto at 2 the first two entries were moved and the last two were not. Those have no copy
  // under before, so they are kept: com.a still has its original 4 bytes, "a1" and "x1".
  EXPECT_EQ(rows(*done),
            "Assets/old.txt restore/pending 1:3 1:3\n"
            "Assets/Sub/added.txt remove/pending 1:5 0:0\n"
            "Assets/gone.txt keep/unchanged 1:4 0:0\n"
            "Packages/com.a keep/unchanged 1:4 0:0\n");
  EXPECT_TRUE(done->canRestore);
  EXPECT_TRUE(done->warnings.empty());
}

TEST_F(RecoveryReviewTest, NothingMovedOffersNoRestoration) {
  // With upto at 0 no entry is moved, so in none of these four states is there a saved copy to put
  // back, whatever the journal's state says.
  for (std::string state : {"staging", "prepared", "rolled-back", "paused"}) {
    SCOPED_TRACE(state);
    Transaction transaction = test::interrupted_change(ws, kStaged, kPaths, state, 0);
    auto done = review(transaction);
    ASSERT_TRUE(done.has_value()) << done.error().message;
    for (const auto& entry : done->entries) EXPECT_EQ(entry.action + "/" + entry.status, "keep/unchanged");
    EXPECT_FALSE(done->canRestore);
    EXPECT_EQ(done->warnings, std::vector<std::string>{"This journal has no recognized pending restoration step. Inspect the "
                                                       "retained files before choosing to keep the current workspace."});
    // No workspace entry was moved, so taking the transaction folder away is enough for the next
    // state to start from the same files.
    ASSERT_TRUE(transaction_folder_remove(transaction).has_value());
  }
}

TEST_F(RecoveryReviewTest, ResumedRestorationTakesStepsFromRescueAndBlocksAChangedSavedCopy) {
  Transaction transaction = test::interrupted_change(ws, kStaged, kPaths, "recovering");
  auto first = review(transaction);
  ASSERT_TRUE(first.has_value());
  // Plays a restoration that stopped part-way. The record takes over the steps of the first review
  // in journal order, so steps[1] is added.txt and steps[2] is gone.txt.
  Rescue rescue{1, RecoveryAction::restore, "2026-01-01T00:00:00+00:00", first->steps};
  rescue.steps[1].done = true;  // the new file was already set aside
  fs::remove(ws / "Assets/Sub/added.txt");
  // The saved copy of gone.txt is already back in place, not yet marked done.
  fs::rename(transaction.folder / "before/Assets/gone.txt", ws / "Assets/gone.txt");
  ASSERT_TRUE(rescue_write(transaction.folder, rescue).has_value());

  auto resumed = review(transaction);
  ASSERT_TRUE(resumed.has_value()) << resumed.error().message;
  EXPECT_TRUE(resumed->resume);
  // gone.txt has no saved copy left, yet it is pending and not blocked: the 4 bytes now in the
  // workspace are that copy, moved back before its step was marked done.
  EXPECT_EQ(rows(*resumed),
            "Assets/old.txt restore/pending 1:3 1:3\n"
            "Assets/Sub/added.txt remove/done 0:0 0:0\n"
            "Assets/gone.txt restore/pending 1:4 0:0\n"
            "Packages/com.a restore/pending 1:2 1:4\n");
  EXPECT_TRUE(resumed->canRestore);

  // Changes one file inside the saved folder, so the folder's digest no longer equals the
  // previousHash in the record. One blocked entry turns off restoration for the whole change,
  // though the others could go on.
  test::write_file(transaction.folder / "before/Packages/com.a/Runtime/x.cs", "edited");
  auto blocked = review(transaction);
  ASSERT_TRUE(blocked.has_value());
  EXPECT_EQ(blocked->entries[3].status, "blocked");
  EXPECT_FALSE(blocked->canRestore);
  EXPECT_EQ(blocked->warnings.front(), "Packages/com.a: the saved previous copy is missing or changed. Inspect the retained "
                                       "files before deciding to keep the current workspace.");

  // Every step done: nothing left to restore.
  for (auto& step : rescue.steps) step.done = true;
  ASSERT_TRUE(rescue_write(transaction.folder, rescue).has_value());
  EXPECT_FALSE(review(transaction)->canRestore);
}

TEST_F(RecoveryReviewTest, FingerprintFollowsEveryNamedFileAndTheDecodedRescue) {
  Transaction transaction = test::interrupted_change(ws, kStaged, kPaths, "committed");
  const fs::path before = transaction.folder / "before";
  const std::string base = fingerprint(transaction);
  // Two reviews of untouched files must agree, so nothing like the time of the review may enter
  // the fingerprint.
  EXPECT_EQ(fingerprint(transaction), base);
  // Each undo has to bring back exactly the earlier files, because the loop compares with the same
  // base after every case.
  struct Change {
    const char* what;
    std::function<void()> make, undo;
  };
  // The edits to old.txt and gone.txt keep their length (new to neW, gone to gonE), and the rename
  // keeps both size and contents, so byte counts alone would miss them. gone.txt has no staged
  // file in this change, so that case creates one. An ASSERT inside a lambda leaves only the
  // lambda; the loop still goes on to compare.
  const std::vector<Change> changes = {
      {"workspace file", [&] { test::write_file(ws / "Assets/old.txt", "neW"); }, [&] { test::write_file(ws / "Assets/old.txt", "new"); }},
      {"saved copy", [&] { test::write_file(before / "Assets/gone.txt", "gonE"); }, [&] { test::write_file(before / "Assets/gone.txt", "gone"); }},
      {"name in a saved folder", [&] { fs::rename(before / "Packages/com.a/Runtime/x.cs", before / "Packages/com.a/Runtime/y.cs"); },
       [&] { fs::rename(before / "Packages/com.a/Runtime/y.cs", before / "Packages/com.a/Runtime/x.cs"); }},
      {"staged copy", [&] { test::write_file(transaction.folder / "staged/Assets/gone.txt", "x"); },
       [&] { fs::remove(transaction.folder / "staged/Assets/gone.txt"); }},
      {"rescue record", [&] { ASSERT_TRUE(rescue_write(transaction.folder, Rescue{1, RecoveryAction::keep_current, "t", {}})); },
       [&] { fs::remove(transaction.folder / "rescue.json"); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.make();
    EXPECT_NE(fingerprint(transaction), base);
    change.undo();
    EXPECT_EQ(fingerprint(transaction), base);
  }
  // Only the decoded record counts: white space in rescue.json changes nothing.
  ASSERT_TRUE(rescue_write(transaction.folder, Rescue{1, RecoveryAction::keep_current, "t", {}}));
  // A separate starting value is needed, since the mere presence of a rescue record already moves
  // the fingerprint away from base.
  const std::string with_rescue = fingerprint(transaction);
  test::write_file(transaction.folder / "rescue.json", "{ \"version\" : 1, \"action\":\"keep-current\",\n\"startedAt\":\"t\",\"steps\":[] }");
  EXPECT_EQ(fingerprint(transaction), with_rescue);
}

TEST_F(RecoveryReviewTest, RescueRecordsThatDoNotFitAreRefused) {
  Transaction transaction = test::interrupted_change(ws, kStaged, kPaths, "committed");
  std::string many = "{\"version\":1,\"action\":\"restore\",\"startedAt\":\"t\",\"steps\":[";
  // One step more than ten thousand. The paths are not in the transaction either, but the expected
  // message is the one about the format, so the count has to be judged before the paths.
  for (int i = 0; i < 10001; ++i)
    many += std::string(i ? "," : "") + "{\"relative\":\"Assets/s" + std::to_string(i) + "\",\"action\":\"remove\",\"previousHash\":\"missing\",\"done\":false}";
  many += "]}";
  // Builds a record with a single step. The extra text lands inside the step object and must bring
  // its own leading comma.
  auto step = [](const std::string& relative, const std::string& action, const std::string& extra = "") {
    return "{\"version\":1,\"action\":\"restore\",\"startedAt\":\"t\",\"steps\":[{\"relative\":\"" + relative + "\",\"action\":\"" +
           action + "\",\"previousHash\":\"h\",\"done\":false" + extra + "}]}";
  };
  // Version 2 decodes and is then refused as unsupported, while -1 already fails in the decoder
  // because the field is unsigned. An unknown field is refused rather than ignored. The action
  // must fit the journal: added.txt did not exist before, so it can only be removed, and old.txt
  // did, so it can only be restored.
  const struct {
    std::string text;
    std::string message;  // empty: the decoder's own text, naming `needle`
    std::string needle;
  } cases[] = {
      {"{\"version\":2,\"action\":\"restore\",\"startedAt\":\"t\",\"steps\":[]}", "This recovery journal has an unsupported format.", ""},
      {many, "This recovery journal has an unsupported format.", ""},
      {step("Assets/old.txt", "restore", ",\"note\":1"), "", "note"},
      {"{\"version\":-1,\"action\":\"restore\",\"startedAt\":\"t\",\"steps\":[]}", "", "u32"},
      {step("Assets/other.txt", "restore"), "A rescue path does not belong to the original transaction.", ""},
      {step("Assets/Sub/added.txt", "restore"), "A rescue action differs from the original transaction.", ""},
      {step("Assets/old.txt", "remove"), "A rescue action differs from the original transaction.", ""},
  };
  for (const auto& c : cases) {
    // The record with 10001 steps would flood the trace, so only its first 120 characters are
    // shown.
    SCOPED_TRACE(c.text.substr(0, 120));
    test::write_file(transaction.folder / "rescue.json", c.text);
    auto done = review(transaction);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().code, "recovery_journal");
    if (c.message.empty())
      EXPECT_NE(done.error().message.find(c.needle), std::string::npos) << done.error().message;
    else
      EXPECT_EQ(done.error().message, c.message);
  }
}

TEST_F(RecoveryReviewTest, PreviewRefusesAnExistingHistoryFolderAndAMissingWorkspace) {
  Transaction transaction = test::interrupted_change(ws, kStaged, kPaths, "committed");
  // The history folder is named by the transaction id, so its mere existence, even without files,
  // has to stop the preview before anything could be mixed into it.
  fs::create_directories(ws / ".quenlow/recoveries" / transaction.journal.id);
  EXPECT_APP_ERROR(recovery_preview_build(*store, "w1", transaction.journal.id), "recovery_exists",
                   "The history destination already exists. Its files have been kept; inspect both folders.");
  EXPECT_APP_ERROR(recovery_preview_build(*store, "nobody", transaction.journal.id), "project_missing",
                   "That workspace is no longer in your library.");
  // The library still holds the record, so the code is the same as for an unknown workspace and
  // only the message tells the two apart.
  fs::remove_all(ws);
  EXPECT_APP_ERROR(recovery_preview_build(*store, "w1", transaction.journal.id), "project_missing",
                   "The workspace folder is not available. Recovery has not created or changed it.");
}

TEST_F(RecoveryReviewTest, PreviewWaitsForNoLockAndReleasesItsOwn) {
  Transaction transaction = test::interrupted_change(ws, kStaged, kPaths, "committed");
  {
    // The lock is held until the end of this block. The preview has to fail at once with
    // workspace_busy; if it waited, the test would hang, as the same thread holds the lock.
    auto held = workspace_lock_acquire(ws);
    ASSERT_TRUE(held.has_value());
    auto busy = recovery_preview_build(*store, "w1", transaction.journal.id);
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error().code, "workspace_busy");
  }
  ASSERT_TRUE(recovery_preview_build(*store, "w1", transaction.journal.id).has_value());
  // Succeeds only if the preview above gave its own lock back when it returned.
  EXPECT_TRUE(workspace_lock_acquire(ws).has_value());
}

TEST_F(RecoveryReviewTest, UnreadableFolderIsReviewedAsKeepOnly) {
  const fs::path junk = ws / ".quenlow/transactions/not-a-uuid";
  // Both the folder name and the journal are bad. The first warning expected below is about the
  // identifier, so the name is judged before the contents.
  test::write_file(junk / "journal.json", "{broken");
  // The target does not exist. A link makes recovery_path_state fail, but here it must not prevent
  // the review, or such a folder could never be cleared.
  fs::create_symlink("../elsewhere", junk / "link");
  auto done = recovery_preview_build(*store, "w1", "not-a-uuid");
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_EQ(done->state, "unreadable");
  EXPECT_FALSE(done->canRestore);
  EXPECT_TRUE(done->entries.empty());
  ASSERT_EQ(done->warnings.size(), 2u);
  EXPECT_EQ(done->warnings[0], "Invalid transaction identifier.");
  EXPECT_EQ(done->savedPath, (ws / ".quenlow/recoveries/not-a-uuid").string());
  // Any change inside the folder moves the fingerprint.
  test::write_file(junk / "journal.json", "{broken!");
  // With no journal to describe the change, the fingerprint has to follow the folder's raw
  // contents; one added character is enough to move it.
  EXPECT_NE(recovery_preview_build(*store, "w1", "not-a-uuid")->fingerprint, done->fingerprint);
  // Names that are no folder there stay the load's error.
  EXPECT_APP_ERROR(recovery_preview_build(*store, "w1", ".."), "transaction_id", "Invalid transaction identifier.");
  EXPECT_APP_ERROR(recovery_preview_build(*store, "w1", "a/b"), "transaction_id", "Invalid transaction identifier.");
}

}  // namespace
}  // namespace quenlow
