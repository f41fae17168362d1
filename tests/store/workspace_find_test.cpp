/*
 * Checks that workspace_find hands back a pointer to the matching record inside the library, and
 * otherwise an error equal to the one its caller passed in.
 */
#include "store/workspace_find.hpp"

#include <gtest/gtest.h>

namespace quenlow {
namespace {

TEST(WorkspaceFindTest, FindsByExactIdAndOtherwiseAnswersTheCallersError) {
  Library library;
  for (const char* id : {"a1", "b2"}) {
    library.projects.emplace_back();
    library.projects.back().id = id;
  }
  const AppError missing = error_new("project_missing", "The workspace was removed during migration.");

  auto found = workspace_find(library, "b2", missing);
  ASSERT_TRUE(found.has_value());
  (*found)->name = "Renamed";
  EXPECT_EQ(library.projects[1].name, "Renamed");  // the library's own record
  const Library& view = library;
  EXPECT_EQ(workspace_find(view, "a1", missing).value(), &library.projects[0]);

  // Empty, other case, prefix and trailing space: a lookup that folded case, trimmed or matched in
  // part would fail here.
  for (const char* id : {"", "B2", "b", "b2 "}) {
    auto absent = workspace_find(view, id, missing);
    ASSERT_FALSE(absent.has_value()) << id;
    EXPECT_EQ(absent.error(), missing) << id;
  }
}

}  // namespace
}  // namespace quenlow
