// A change another process finished between the list and the review is no
// longer there to recover: the review (and an apply) says so in plain words.
#include "files/file_helpers.hpp"
#include "recovery/recovery_review.hpp"
#include "recovery_support.hpp"

namespace quenlow {
namespace {

namespace fs = std::filesystem;

TEST(RecoveryFinished, AReviewOfAChangeThatJustFinishedSaysSo) {
  test::TempDir dir;
  const fs::path ws = dir / "ws";
  test::files_write(ws, {{"Assets/old.txt", "old"}});
  ProjectRecord record = test::workspace_record(ws);
  auto store = test::store_with_workspace(dir / "data", record);
  Transaction change = test::interrupted_change(ws, {{"Assets/old.txt", "new"}}, {"Assets/old.txt"}, "committing", 0);
  ASSERT_TRUE(recovery_preview_build(*store, record.id, change.journal.id));

  // Finished elsewhere: its folder went away as a finished change's does.
  fs::remove_all(change.folder);
  auto finished = recovery_preview_build(*store, record.id, change.journal.id);
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().code, "recovery_finished");
  EXPECT_EQ(finished.error().message, "This change has finished; there is nothing left to recover.");
  // Also when the last change took the transactions folder with it.
  fs::remove_all(ws / ".quenlow" / "transactions");
  EXPECT_EQ(recovery_preview_build(*store, record.id, change.journal.id).error().code, "recovery_finished");

  // Not a finished change: a malformed id, and a file in the folder's place.
  EXPECT_EQ(recovery_preview_build(*store, record.id, "not-an-id").error().code, "transaction_id");
  test::write_file(ws / ".quenlow" / "transactions" / change.journal.id, "not a folder");
  EXPECT_NE(recovery_preview_build(*store, record.id, change.journal.id).error().code, "recovery_finished");
}

}  // namespace
}  // namespace quenlow
