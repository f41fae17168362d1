/*
 * Each test opens a fresh store in a temporary folder, passes paths to workspace_import, then
 * checks both the returned lists and the library loaded again from that store. The lists sort the
 * requested paths into newly registered, already known and failed, so one bad path does not fail
 * the whole call. The last test goes the other way and resolves a folder to the id an import gave
 * it.
 */
#include <gtest/gtest.h>

#include "core/ids.hpp"
#include "projects/workspace_import.hpp"
#include "support/app_error.hpp"
#include "support/workspace_fixture.hpp"

using namespace quenlow;
using namespace quenlow::test;

namespace {

class WorkspaceImportTest : public ::testing::Test {
 protected:
  void SetUp() override { store_ = *store_open(temp_.path() / "data"); }
  // Loads through the store at each call, so a value taken before an import keeps the old revision
  // for comparison.
  Library library() { return *library_load(*store_); }
  // The folder is written first because canonical fails on a path that does not exist. Imports
  // record canonical paths, so the tests compare against the same form.
  std::filesystem::path project(const std::string& name) {
    unity_project_write(temp_ / name);
    return std::filesystem::canonical(temp_ / name);
  }

  // Declared before store_, so the store reference is released before the folder is removed.
  TempDir temp_;
  std::shared_ptr<Store> store_;
};

}  // namespace

TEST_F(WorkspaceImportTest, RegistersNewFoldersOnceAndReportsTheRest) {
  const auto a = project("A");
  std::filesystem::create_directories(temp_ / "NoAssets" / "ProjectSettings");
  const std::string missing = (temp_ / "missing").string();
  const std::string no_assets = (temp_ / "NoAssets").string();
  uint64_t revision = library().revision;

  // The second path is another spelling of A, which the first entry of this same call has just
  // registered, so it lands in existing.
  auto result = workspace_import(*store_, {a.string(), (temp_ / "." / "A").string(), missing, no_assets});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->imported, std::vector<std::string>{a.string()});
  EXPECT_EQ(result->existing, std::vector<std::string>{a.string()});
  ASSERT_EQ(result->failed.size(), 2u);
  // A failed entry keeps the path as it was given, and failures stay in request order.
  EXPECT_EQ(result->failed[0].path, missing);
  EXPECT_EQ(result->failed[0].message, "Could not locate project " + missing + ": No such file or directory (os error 2)");
  EXPECT_EQ(result->failed[1].path, no_assets);
  EXPECT_EQ(result->failed[1].message, "The selected folder has no Assets directory.");

  Library saved = library();
  // Four paths in one call raise the revision by one, not by one per path.
  EXPECT_EQ(saved.revision, revision + 1);
  ASSERT_EQ(saved.projects.size(), 1u);
  const ProjectRecord& record = saved.projects[0];
  EXPECT_TRUE(id_is_valid(record.id));
  EXPECT_EQ(record.path, a.string());
  EXPECT_EQ(record.name, "A");
  EXPECT_FALSE(record.favorite || record.collectionId || record.lastOpenedAt || record.editorId || record.editorArguments);
  EXPECT_TRUE(record.tags.empty() && record.note.empty() && !record.addedAt.empty());
  ASSERT_EQ(saved.activity.size(), 1u);
  EXPECT_EQ(saved.activity[0].kind, "project-import");
  EXPECT_EQ(saved.activity[0].message, "Added A to your workspaces.");
  EXPECT_EQ(saved.activity[0].projectId, record.id);
  // The 13 characters end at the opening bracket, which leaves the varying temporary path out of
  // the comparison.
  EXPECT_EQ(import_result_serialize(*result).substr(0, 13), R"({"imported":[)");
}

TEST_F(WorkspaceImportTest, IdentityIsTheExactCanonicalPath) {
  const auto upper = project("Proj");
  const auto lower = project("proj");
  std::filesystem::create_directory_symlink(upper, temp_ / "link");
  auto first = workspace_import(*store_, {upper.string(), lower.string()});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->imported.size(), 2u);  // letter case makes another folder here
  auto again = workspace_import(*store_, {(temp_ / "link").string(), (temp_ / "link/").string()});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->imported.empty());
  // Both spellings resolve to the link's target. Duplicates are not merged: two requests give two
  // entries.
  EXPECT_EQ(again->existing, (std::vector<std::string>{upper.string(), upper.string()}));

  // Three new folders: three entries, the last one first.
  auto three = workspace_import(*store_, {project("x").string(), project("y").string(), project("z").string()});
  ASSERT_TRUE(three);
  Library saved = library();
  EXPECT_EQ(saved.activity[0].message, "Added z to your workspaces.");
  EXPECT_EQ(saved.activity[2].message, "Added x to your workspaces.");
}

TEST_F(WorkspaceImportTest, EmptyListStillSavesAndOddPathsFail) {
  uint64_t revision = library().revision;
  auto empty = workspace_import(*store_, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(import_result_serialize(*empty), R"({"imported":[],"existing":[],"failed":[]})");
  // The revision moves although nothing was added, so a changed revision does not prove a new
  // project.
  EXPECT_EQ(library().revision, revision + 1);

  // The explicit length 3 keeps the null character in the string. The part before it is a real
  // project, so a path cut there would import successfully instead of failing.
  const std::string nul = project("n").string() + std::string("\0/x", 3);
  auto odd = workspace_import(*store_, {nul});
  ASSERT_TRUE(odd);
  ASSERT_EQ(odd->failed.size(), 1u);
  EXPECT_EQ(odd->failed[0].message, "A file path contains a null character.");
  EXPECT_TRUE(library().projects.empty());
}

TEST_F(WorkspaceImportTest, PublishedWorkspaceLocate) {
  const auto a = project("A");
  auto result = workspace_import(*store_, {a.string()});
  ASSERT_TRUE(result);
  std::filesystem::create_directory_symlink(a, temp_ / "alias");
  EXPECT_EQ(published_workspace_locate(*store_, temp_ / "alias").value(), library().projects.at(0).id);
  // B exists but was not imported, which gives a different error code from a folder that does not
  // exist.
  const auto b = project("B");
  EXPECT_APP_ERROR(published_workspace_locate(*store_, b), "project_registration",
                   b.string() + " is not registered in the workspace library.");
  EXPECT_APP_ERROR(published_workspace_locate(*store_, temp_ / "gone"), "filesystem",
                   "Could not locate published workspace " + (temp_ / "gone").string() +
                       ": No such file or directory (os error 2)");
}
