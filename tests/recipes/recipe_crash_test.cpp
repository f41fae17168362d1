// Recipe writers killed between any two of their durable steps leave either
// the old or the new state: a whole export file, a library with or without
// the imported recipe.
#include <gtest/gtest.h>

#include "recipes/recipes.hpp"
#include "support/crash_loop.hpp"
#include "support/paths.hpp"

using namespace quenlow;

// Each half asks the loop for the points at which a writer can be killed, then runs the writer
// once for each point and looks at what is on disk.
TEST(RecipeCrashTest, ExportAndImportAreWholeAfterAKillAnywhere) {
  test::TempDir dir(test::crash_loop_folder());
  auto store = store_open(dir.path() / "home");
  ASSERT_TRUE(store);
  const auto exported = dir.path() / "out" / "recipe.quenlowrecipe";
  ASSERT_TRUE(recipe_file_export(**store, "builtin:blank", exported));
  const std::string old_text = test::read_file(exported);
  auto avatar = recipe_export_document(recipe_catalog_from(Library{}), "builtin:avatar");
  ASSERT_TRUE(avatar);

  test::CrashLoop loop;
  auto export_avatar = [&] { return recipe_file_export(**store, "builtin:avatar", exported).has_value(); };
  for (const auto& point : loop.points(export_avatar)) {
    // The old text is put back before each kill, because an earlier round may have left the new
    // document. Otherwise an export that did nothing could pass as a finished one.
    test::write_file(exported, old_text);
    loop.run_at(export_avatar, point);
    std::string now = test::read_file(exported);
    EXPECT_TRUE(now == old_text || now == *avatar) << point.name << " seed " << loop.seed();
  }

  // Whichever document the last export round left, it is a whole recipe, so this import can read
  // it.
  auto import = [&] { return recipe_file_import(**store, exported).has_value(); };
  for (const auto& point : loop.points(import)) {
    // Counted anew in each round, since imports that got through add up. From n recipes, a round
    // may end with n or n + 1.
    auto before = library_load(**store);
    ASSERT_TRUE(before) << point.name;
    loop.run_at(import, point);
    auto after = library_load(**store);
    ASSERT_TRUE(after) << point.name << ": " << after.error().message;
    EXPECT_LE(after->recipes.size(), before->recipes.size() + 1) << point.name;
    EXPECT_GE(after->recipes.size(), before->recipes.size()) << point.name;
  }
}
