/*
 * Tests that publishing moves a staged tree to a name that is still free and refuses a name
 * already in use. The steps share one staging folder, so their order matters: the refusals must
 * leave it whole for the move that succeeds, and the moved tree is then the source for the NUL
 * case.
 */
#include <gtest/gtest.h>

#include "files/workspace_publish.hpp"
#include "support/paths.hpp"

namespace quenlow {
namespace {

namespace fs = std::filesystem;

TEST(WorkspacePublish, MovesOnceAndNeverReplaces) {
  test::TempDir dir;
  test::write_file(dir / "staging/Assets/a.txt", "new");
  test::write_file(dir / "taken/Assets/a.txt", "old");
  auto refused = workspace_publish(dir / "staging", dir / "taken");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "filesystem");
  EXPECT_EQ(refused.error().message, "Could not publish workspace " + (dir / "taken").string() + ": File exists (os error 17)");
  EXPECT_EQ(test::read_file(dir / "taken/Assets/a.txt"), "old");
  EXPECT_EQ(test::read_file(dir / "staging/Assets/a.txt"), "new");

  // An empty folder or a plain file counts as taken too.
  fs::create_directories(dir / "empty");
  // rename(2) alone would replace an empty folder, so a plain rename would not pass here.
  EXPECT_FALSE(workspace_publish(dir / "staging", dir / "empty").has_value());
  test::write_file(dir / "file", "f");
  EXPECT_FALSE(workspace_publish(dir / "staging", dir / "file").has_value());

  ASSERT_TRUE(workspace_publish(dir / "staging", dir / "fresh").has_value());
  EXPECT_EQ(test::read_file(dir / "fresh/Assets/a.txt"), "new");
  EXPECT_FALSE(fs::exists(dir / "staging"));

  // The length 8 keeps the NUL and the four letters after it; without it the path would be "bad".
  auto nul = workspace_publish(dir / "fresh", fs::path(std::string("bad\0name", 8)));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().code, "path_encoding");
  EXPECT_EQ(nul.error().message, "A file path contains a null character.");
}

}  // namespace
}  // namespace quenlow
