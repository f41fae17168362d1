/*
 * Checks the list of interrupted changes against real folders on disk. Workspaces are put in a
 * library, transaction folders, stray files and links are placed below them, and the list built
 * from the store is compared as text. A folder that cannot be read becomes an item with its
 * reason, while skipped links and an overfull workspace become warnings, so one bad entry does not
 * fail the list. The tests also fix the sort order, the filter by workspace id and the serialized
 * answer.
 */
#include "recovery/recovery_list.hpp"
#include "recovery_support.hpp"

namespace quenlow {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Writes one line per item so that a single comparison covers order, state and issue. Ids are cut
// to eight characters, so zz-not-a-uuid shows as zz-not-a.
std::string lines(const RecoveryList& list) {
  std::string out;
  for (const auto& item : list.items)
    out += item.projectName + " " + item.id.substr(0, 8) + " " + item.state + (item.issue ? " | " + *item.issue : "") + "\n";
  return out;
}

TEST(RecoveryList, EveryFolderOfEveryWorkspaceWithWarningsForWhatCannotBeRead) {
  TempDir dir;
  const fs::path a = dir / "a", b = dir / "b", c = dir / "c";
  for (const fs::path& ws : {a, b, c}) test::write_file(ws / "Assets/x.txt", "x");
  auto store = test::store_with_workspace(dir / "data", test::workspace_record(a, "wa", "beta"));
  ASSERT_TRUE(library_update(*store, [&](Library& library) -> Result<void> {
    library.projects.push_back(test::workspace_record(b, "wb", "Alpha"));
    library.projects.push_back(test::workspace_record(c, "wc", "empty"));
    // The folder of "gone" is never created and "empty" has no transactions folder; neither may
    // add an item or a warning to the list.
    library.projects.push_back(test::workspace_record(dir / "gone", "wd", "gone"));
    return {};
  }));
  Transaction committed = test::interrupted_change(a, {{"Assets/x.txt", "y"}}, {"Assets/x.txt"}, "committed");
  // A journal without entries is still listed: the item stands for the folder, not for files that
  // were moved.
  Transaction rolled = test::interrupted_change(a, {}, {}, "rolled-back");
  fs::create_directories(a / ".quenlow/transactions/zz-not-a-uuid");
  // The name is a well-formed id but there is no journal.json inside, so the expected issue is the
  // failed read and not the identifier error that zz-not-a-uuid gets.
  fs::create_directories(b / ".quenlow/transactions/00000000-0000-4000-8000-000000000000");
  test::write_file(b / ".quenlow/transactions/stray.txt", "x");
  fs::create_symlink(a / ".quenlow/transactions" / committed.journal.id, b / ".quenlow/transactions/link");

  auto list = recovery_list_build(*store, std::nullopt);
  ASSERT_TRUE(list.has_value()) << list.error().message;
  // By workspace name in byte order (upper case first), then by id.
  std::string first = committed.journal.id < rolled.journal.id ? committed.journal.id : rolled.journal.id;
  std::string second = first == committed.journal.id ? rolled.journal.id : committed.journal.id;
  // The ids are generated, so either change may sort first; the state is looked up by id instead
  // of being tied to a position.
  auto state_of = [&](const std::string& id) { return id == committed.journal.id ? "committed" : "rolled-back"; };
  EXPECT_EQ(lines(*list), "Alpha 00000000 unreadable | Could not read " + (b / ".quenlow/transactions/00000000-0000-4000-8000-000000000000/journal.json").string() + ": No such file or directory (os error 2)\n"
                          "beta " + first.substr(0, 8) + " " + state_of(first) + "\n"
                          "beta " + second.substr(0, 8) + " " + state_of(second) + "\n"
                          "beta zz-not-a unreadable | Invalid transaction identifier.\n");
  EXPECT_EQ(list->warnings, std::vector<std::string>{"Skipped a symbolic link: " + (b / ".quenlow/transactions/link").string()});
  EXPECT_EQ(list->items[1].path, (a / ".quenlow/transactions" / first).string());
  EXPECT_EQ(list->items[1].projectId, "wa");

  // The filter takes the workspace id, not its name. One item remains because the stray file and
  // the link beside that folder are not items.
  auto only = recovery_list_build(*store, std::string("wb"));
  ASSERT_TRUE(only.has_value());
  EXPECT_EQ(only->items.size(), 1u);
  EXPECT_APP_ERROR(recovery_list_build(*store, std::string("nobody")), "project_missing",
                   "That workspace is no longer in your library.");

  std::string answer = recovery_list_serialize(*only);
  EXPECT_TRUE(answer.starts_with("{\"items\":[{\"id\":\"00000000-0000-4000-8000-000000000000\",\"projectId\":\"wb\",\"projectName\":\"Alpha\",\"path\":"));
  EXPECT_TRUE(answer.ends_with(",\"state\":\"unreadable\",\"issue\":\"Could not read " + (b / ".quenlow/transactions/00000000-0000-4000-8000-000000000000/journal.json").string() + ": No such file or directory (os error 2)\"}],\"warnings\":[\"Skipped a symbolic link: " +
                               (b / ".quenlow/transactions/link").string() + "\"]}"))
      << answer;
}

TEST(RecoveryList, AWorkspaceWithMoreThanTwoThousandEntriesIsCutWithAWarning) {
  TempDir dir;
  const fs::path ws = dir / "ws";
  auto store = test::store_with_workspace(dir / "data", test::workspace_record(ws, "w1", "Big"));
  // Plain files count towards the limit though they never become items, so 2001 of them, one past
  // 2,000, give the warning and an empty list.
  for (int i = 0; i < 2001; ++i) test::write_file(ws / ".quenlow/transactions" / ("f" + std::to_string(i)), "");
  auto list = recovery_list_build(*store, std::nullopt);
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->items.empty());
  EXPECT_EQ(list->warnings, std::vector<std::string>{"Big has more than 2,000 recovery folders."});
}

}  // namespace
}  // namespace quenlow
