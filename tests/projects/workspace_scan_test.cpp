/*
 * The scan tests lay out folder trees and check which project paths workspace_folder_scan returns,
 * and where it gives up with an error instead of a partial list. The tree's depth matters
 * throughout: the chosen folder is depth 0, and projects are found down to depth 2. The last test
 * covers project_list_read, which takes project paths from a JSON file instead of searching for
 * them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "projects/workspace_scan.hpp"
#include "support/app_error.hpp"
#include "support/workspace_fixture.hpp"

using namespace quenlow;
using namespace quenlow::test;

TEST(WorkspaceScan, FindsProjectsTwoLevelsDownWithoutFollowingLinks) {
  TempDir dir;
  const auto root = dir / "root";
  unity_project_write(root / "one");
  unity_project_write(root / "a" / "two");
  unity_project_write(root / "a" / "b" / "three");  // depth 3: not found
  unity_project_write(root / "one" / "Assets" / "inner");  // inside a project: not searched
  unity_project_write(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", root / "link");
  std::filesystem::create_directories(root / "c" / "Assets");  // Assets but no version file: searched below
  unity_project_write(root / "c" / "nested");
  // An entry that is neither a folder nor a link must be passed over without an error.
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);

  auto found = workspace_folder_scan(root.string());
  ASSERT_TRUE(found) << found.error().message;
  // Results are sorted by path, not by depth or creation order.
  EXPECT_EQ(*found, (std::vector<std::string>{(root / "a/two").string(), (root / "c/nested").string(), (root / "one").string()}));

  // The folder itself is a project: its canonical path alone.
  std::filesystem::create_directory_symlink(root / "one", dir / "to-one");
  // Links are skipped only below the chosen folder; the chosen folder itself may be one and is
  // resolved.
  EXPECT_EQ(*workspace_folder_scan((dir / "to-one").string()), std::vector<std::string>{(root / "one").string()});
  // A folder without projects gives an empty list, not an error.
  EXPECT_EQ(*workspace_folder_scan((dir / "elsewhere" / "Assets").string()), std::vector<std::string>{});
}

TEST(WorkspaceScan, RefusesRelativePathsAndLargeTrees) {
  EXPECT_APP_ERROR(workspace_folder_scan("rel"), "invalid_path", "Choose an absolute folder path.");
  EXPECT_APP_ERROR(workspace_folder_scan(""), "invalid_path", "Choose an absolute folder path.");

  TempDir dir;
  // The folder and 1,999 below it: 2,000 examined.
  for (int i = 0; i < 1999; ++i) std::filesystem::create_directory(dir / std::to_string(i));
  auto at_limit = workspace_folder_scan(dir.path().string());
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  // This is the 2,001st folder, and it fails the whole scan.
  std::filesystem::create_directory(dir / "one-more");
  EXPECT_APP_ERROR(workspace_folder_scan(dir.path().string()), "scan_limit",
                   "This folder has too many directories. Choose a more specific project folder.");
  EXPECT_APP_ERROR(workspace_folder_scan((dir / "missing").string()), "filesystem",
                   "Could not scan folder " + (dir / "missing").string() + ": No such file or directory (os error 2)");
}

TEST(WorkspaceScan, UnreadableFolderFailsOnlyWithinDepthOne) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  std::filesystem::create_directories(dir / "a" / "locked");
  ::chmod((dir / "a" / "locked").c_str(), 0);
  // locked is tested for being a project but its contents are not listed, so its mode does no
  // harm.
  EXPECT_TRUE(workspace_folder_scan(dir.path().string()));  // depth 2: only tested
  ::chmod((dir / "a" / "locked").c_str(), 0700);
  ::chmod((dir / "a").c_str(), 0);
  // a is at depth 1 and must be listed to reach depth 2, so here the failure ends the scan.
  EXPECT_APP_ERROR(workspace_folder_scan(dir.path().string()), "filesystem",
                   "Could not scan folder " + (dir / "a").string() + ": Permission denied (os error 13)");
  ::chmod((dir / "a").c_str(), 0700);
}

TEST(ProjectList, TakesTheStringsOfUserProjects) {
  TempDir dir;
  const auto file = dir / "list.json";
  struct Case {
    std::string text;
    std::vector<std::string> paths;  // when read
    // When set, paths is ignored and an import_format error is expected.
    bool format_error;
  } cases[] = {
      {R"({"userProjects":["/a",1,null,"/b",{"x":1}],"other":2})", {"/a", "/b"}, false},
      {R"({"userProjects":[]})", {}, false},
      {R"({"userProjects":"/a"})", {}, true},
      {R"([{"userProjects":["/a"]}])", {}, true},
      {R"({"UserProjects":["/a"]})", {}, true},
  };
  for (const auto& c : cases) {
    write_file(file, c.text);
    auto paths = project_list_read(file);
    if (c.format_error) {
      EXPECT_APP_ERROR(paths, "import_format",
                       "This JSON file has no userProjects list. You can add the project folders directly instead.");
    } else {
      ASSERT_TRUE(paths) << c.text;
      // Entries that are not strings are skipped and the rest keep their order.
      EXPECT_EQ(*paths, c.paths);
    }
  }
  write_file(file, "\xEF\xBB\xBF{\"userProjects\":[]}");
  // The list after the mark is well formed, so the failure is in parsing and not in the format
  // check.
  EXPECT_EQ(project_list_read(file).error().code, "invalid_json");
  EXPECT_EQ(project_list_read(dir / "missing.json").error().code, "filesystem");
}
