/*
 * Checks when transaction_pending_check lets a workspace start another operation and which error
 * it gives otherwise. The fixture writes real journals in a chosen state through journal_write;
 * the tests then add, move or replace things under the transactions folder and compare the error's
 * code and message. One test goes through workspace_inspect instead, to see the same refusal turn
 * up as a health issue.
 */
#include <sys/stat.h>

#include "core/ids.hpp"
#include "transaction_support.hpp"
#include "transactions/journal.hpp"
#include "projects/workspace_inspect.hpp"
#include "transactions/pending_check.hpp"

namespace quenlow {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

const std::string kInterrupted = "An interrupted workspace change needs review. Open Recovery before starting another operation.";
// Ends in a space because the journal reader's own message is appended. It marks a journal that
// could not be loaded, while kInterrupted marks one that loaded with an unfinished state.
const std::string kNeedsReview = "A pending workspace journal needs review in Recovery. ";

class PendingCheckTest : public ::testing::Test {
 protected:
  // Creates the workspace alone, without .quenlow, so that a test can start from a workspace that
  // has had no transaction.
  void SetUp() override { fs::create_directories(ws); }
  // Each call gets a fresh id, so several journals can stand side by side. The project is separate
  // from the folder the journal lands in, which lets a test write one that names another place.
  std::string add(const std::string& state, const fs::path& project) {
    std::string id = id_generate();
    Transaction transaction{ws / ".quenlow/transactions" / id, {id, project.string(), state, {}}};
    EXPECT_TRUE(journal_write(transaction).has_value());
    return id;
  }
  std::string add(const std::string& state) { return add(state, ws); }

  // The order of these three matters: each path is initialised from the member before it.
  TempDir dir;
  fs::path ws = dir / "ws";
  fs::path transactions = ws / ".quenlow/transactions";
};

TEST_F(PendingCheckTest, FinishedOrUntouchedStatesPass) {
  EXPECT_TRUE(transaction_pending_check(ws).has_value());
  fs::create_directories(ws / ".quenlow");
  EXPECT_TRUE(transaction_pending_check(ws).has_value());
  for (const char* state : {"staging", "prepared", "rolled-back", "recovered", "kept-current"}) add(state);
  // A plain file is passed over even though its name is no valid id; a folder with such a name is
  // refused in a later test.
  test::write_file(transactions / "stray.txt", "x");
  EXPECT_TRUE(transaction_pending_check(ws).has_value());
}

TEST_F(PendingCheckTest, UnfinishedStatesRefuse) {
  // "committed" refuses too: a finished change counts as settled only once its folder has left
  // transactions. The unknown word "paused" shows that unrecognised states are refused as well.
  for (const char* state : {"committing", "committed", "rolling-back", "recovering", "paused"}) {
    SCOPED_TRACE(state);
    std::string id = add(state);
    EXPECT_APP_ERROR(transaction_pending_check(ws), "recovery_required", kInterrupted);
    // Without this, the first journal would go on causing the refusal and the later states would
    // prove nothing.
    fs::remove_all(transactions / id);
  }
}

TEST_F(PendingCheckTest, UnreadableJournalsRefuseWithTheReadersMessage) {
  fs::create_directories(transactions / "abc");
  EXPECT_APP_ERROR(transaction_pending_check(ws), "recovery_required", kNeedsReview + "Invalid transaction identifier.");
  fs::remove_all(transactions / "abc");

  std::string id = id_generate();
  fs::create_directories(transactions / id);
  EXPECT_APP_ERROR(transaction_pending_check(ws), "recovery_required",
                   kNeedsReview + "Could not read " + (transactions / id / "journal.json").string() +
                       ": No such file or directory (os error 2)");
  fs::remove_all(transactions / id);

  // A FIFO in place of the journal is refused without waiting for a writer.
  fs::create_directories(transactions / id);
  ASSERT_EQ(::mkfifo((transactions / id / "journal.json").c_str(), 0600), 0);
  EXPECT_APP_ERROR(transaction_pending_check(ws), "recovery_required",
                   kNeedsReview + "Could not read " + (transactions / id / "journal.json").string() + ": not a regular file");
  fs::remove_all(transactions / id);

  // A workspace that moved no longer matches its journals, whatever their state.
  add("rolled-back", dir / "old-place");
  // "rolled-back" passes when the project matches, so this refusal comes from the path comparison
  // alone.
  EXPECT_APP_ERROR(transaction_pending_check(ws), "recovery_required",
                   kNeedsReview + "The recovery journal belongs to another workspace.");
}

TEST_F(PendingCheckTest, LinksAreRefused) {
  // A link inside the transactions folder, even to a valid transaction.
  fs::path elsewhere = dir / "elsewhere";
  // A prepared journal would pass in a real folder, which leaves the link as the only reason to
  // refuse.
  std::string id = add("prepared");
  fs::rename(transactions / id, elsewhere);
  fs::create_directory_symlink(elsewhere, transactions / id);
  EXPECT_APP_ERROR(transaction_pending_check(ws), "recovery_required",
                   "A symbolic link was found in the recovery folder. Inspect it before continuing.");

  // Clears the first link so that the transactions folder can itself become one. Its target is
  // empty, so no journal plays a part, and the error code changes to workspace_symlink.
  fs::remove_all(ws / ".quenlow");
  fs::create_directories(ws / ".quenlow");
  fs::create_directories(dir / "t");
  fs::create_directory_symlink(dir / "t", transactions);
  EXPECT_APP_ERROR(transaction_pending_check(ws), "workspace_symlink",
                   "A transaction cannot change a symbolic link: " + transactions.string());
}

TEST_F(PendingCheckTest, InspectionShowsTheRefusalAsAnIssue) {
  ProjectRecord record;
  record.path = ws.string();
  fs::create_directories(ws / "Assets");
  test::write_file(ws / "ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  // The baseline must be ready first, so that the single issue found later can only come from the
  // journal.
  EXPECT_EQ(workspace_inspect(record, {}).health.status, "ready");
  add("committed");
  WorkspaceHealth health = workspace_inspect(record, {}).health;
  EXPECT_EQ(health.status, "needs-repair");
  ASSERT_EQ(health.issues.size(), 1u);
  EXPECT_EQ(health.issues[0].code, "recovery_required");
  EXPECT_EQ(health.issues[0].message, kInterrupted);
}

TEST_F(PendingCheckTest, EntryLimit) {
  fs::create_directories(transactions);
  // Ignored files still count towards the limit: 1999 of them and one transaction folder make 2000
  // entries, which pass, and the next file makes 2001, which do not.
  for (int i = 0; i < 1999; ++i) test::write_file(transactions / ("f" + std::to_string(i)), "");
  add("rolled-back");
  EXPECT_TRUE(transaction_pending_check(ws).has_value());
  test::write_file(transactions / "one-more", "");
  EXPECT_APP_ERROR(transaction_pending_check(ws), "recovery_limit",
                   "Too many pending journal entries. Review the recovery folder before continuing.");
}

}  // namespace
}  // namespace quenlow
