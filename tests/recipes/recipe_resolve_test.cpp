/*
 * Resolves small hand-built recipe lists in memory and compares the folded result, or the code and
 * message of a refusal, with what is expected. Resolution starts at the requested id and follows
 * parentId upwards, while the reported chain reads root first. Along the way version ranges are
 * intersected, exact editors must agree, asset lists are merged and the nearest source folder
 * wins. No store is opened here, and the asset test alone creates a file, because missing paths
 * give warnings rather than errors.
 */
#include <gtest/gtest.h>

#include "core/semver/semver.hpp"
#include "recipes/recipe_catalog.hpp"
#include "recipes/recipe_resolve.hpp"
#include "support/app_error.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using quenlow::test::TempDir;

namespace {

// Name and description are built from the id, so a chain entry or an error text shows which recipe
// it came from: "a" gives "name of a". The default kind is custom, which lets the kind of an
// ancestor show through.
Recipe recipe(std::string id, std::optional<std::string> parent = std::nullopt, std::string kind = "custom") {
  Recipe r;
  r.id = id;
  r.name = "name of " + id;
  r.description = "about " + id;
  r.kind = std::move(kind);
  r.parentId = std::move(parent);
  return r;
}

// A loop and a chain that is too deep share one code and one text, so a caller can't tell them
// apart.
const char* kCycle = "These recipes contain an inheritance cycle or exceed the 64-level limit.";

}  // namespace

TEST(RecipeResolveTest, ChainLimitsAndLookups) {
  // A recipe that is its own parent is the shortest loop; the next case needs two steps to come
  // back to its start.
  EXPECT_APP_ERROR(recipe_chain_resolve({recipe("a", "a")}, "a"), "recipe_cycle", kCycle);
  EXPECT_APP_ERROR(recipe_chain_resolve({recipe("a", "b"), recipe("b", "a")}, "a"), "recipe_cycle", kCycle);
  // The message names the id that was not found, not the recipe that points to it. A requested id
  // that is absent gives the same error, as the empty list shows.
  EXPECT_APP_ERROR(recipe_chain_resolve({recipe("a", "gone")}, "a"), "recipe_parent",
                   "A recipe in this chain is missing: gone");
  EXPECT_APP_ERROR(recipe_chain_resolve({}, "x"), "recipe_parent", "A recipe in this chain is missing: x");

  // 64 levels resolve, names root first; a 65th level is refused.
  std::vector<Recipe> list;
  // The list ends up with 65 recipes, r0 to r64, each the child of the one before. Resolving r63
  // visits r63 down to r0, which is exactly 64 levels.
  list.push_back(recipe("r0"));
  for (int i = 1; i < 65; ++i) list.push_back(recipe("r" + std::to_string(i), "r" + std::to_string(i - 1)));
  auto deep = recipe_chain_resolve(list, "r63");
  ASSERT_TRUE(deep) << deep.error().message;
  EXPECT_EQ(deep->chain.size(), 64u);
  EXPECT_EQ(deep->chain.front(), "name of r0");
  EXPECT_EQ(deep->chain.back(), "name of r63");
  // The list is the same as for r63 and just the starting point differs, so the limit counts
  // levels walked, not recipes in the list.
  EXPECT_APP_ERROR(recipe_chain_resolve(list, "r64"), "recipe_cycle", kCycle);

  // The first recipe carrying an id wins.
  Recipe first = recipe("twin");
  Recipe second = recipe("twin");
  second.name = "second";
  EXPECT_EQ(recipe_chain_resolve({first, second}, "twin")->name, "name of twin");
}

TEST(RecipeResolveTest, UnityRangesIntersectToCanonicalText) {
  Recipe parent = recipe("p", std::nullopt, "avatar");
  parent.unityRange = ">=2022.3.0";
  Recipe child = recipe("c", "p");
  child.unityRange = "<2023.0.0";
  auto resolved = recipe_chain_resolve({parent, child}, "c");
  ASSERT_TRUE(resolved) << resolved.error().message;
  // Each recipe supplies one bound, and the result joins them with a space, lower bound first.
  EXPECT_EQ(resolved->unityRange, ">=2022.3.0 <2023.0.0");
  // The text parses back to the very range it came from.
  auto back = semver::range_parse(resolved->unityRange);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, semver::range_intersect(*semver::range_parse(">=2022.3.0"), *semver::range_parse("<2023.0.0")));
  // The child was built as custom, so this kind comes from the parent.
  EXPECT_EQ(resolved->kind, "avatar");

  // With no range anywhere in the chain the result is the range that accepts any version, in text
  // form rather than as an absent value.
  EXPECT_EQ(recipe_chain_resolve({recipe("solo")}, "solo")->unityRange, semver::range_canonical(semver::range_any()));

  // "^2021.3" ends below 2022.0.0 and "~2022.3" starts at 2022.3.0, so each range is valid alone
  // but no version satisfies both.
  child.unityRange = "^2021.3";
  parent.unityRange = "~2022.3";
  EXPECT_APP_ERROR(recipe_chain_resolve({parent, child}, "c"), "recipe_unity",
                   "The inherited Unity requirements have no overlapping version.");
  // The parent's range still parses, so the fault is the child's, and the message gives its
  // display name instead of its id.
  child.unityRange = "not a range";
  EXPECT_APP_ERROR(recipe_chain_resolve({parent, child}, "c"), "recipe_unity", "name of c has an invalid Unity range.");
}

TEST(RecipeResolveTest, ExactEditorMustAgreeAndFitTheRange) {
  Recipe parent = recipe("p");
  parent.exactEditor = "2022.3.22f1";
  Recipe child = recipe("c", "p");
  child.exactEditor = "2022.3.22f1";
  EXPECT_EQ(recipe_chain_resolve({parent, child}, "c")->exactEditor, "2022.3.22f1");

  // Both versions are well formed and differ only in the patch number, yet exact editors are
  // compared for equality and not merged.
  child.exactEditor = "2022.3.6f1";
  EXPECT_APP_ERROR(recipe_chain_resolve({parent, child}, "c"), "recipe_editor",
                   "The inherited recipes require different exact Unity editor versions.");
  // "2022.3" has no patch or release part. It also differs from the parent's version, but the
  // malformed text is what gets reported.
  child.exactEditor = "2022.3";
  EXPECT_APP_ERROR(recipe_chain_resolve({parent, child}, "c"), "recipe_editor",
                   "A recipe contains an invalid exact Unity editor version.");
  // Checked against the range once the whole chain is folded.
  child.exactEditor.reset();
  // The exact version comes from the parent and the range from the child. 2022.3.22f1 counts as
  // 2022.3.22 here: "<2022.3.22" shuts it out and "<=2022.3.22" lets it in.
  child.unityRange = "<2022.3.22";
  EXPECT_APP_ERROR(recipe_chain_resolve({parent, child}, "c"), "recipe_unity",
                   "The exact Unity version falls outside the inherited Unity range.");
  child.unityRange = "<=2022.3.22";
  EXPECT_TRUE(recipe_chain_resolve({parent, child}, "c"));
}

TEST(RecipeResolveTest, PackagesFoldByIntersection) {
  Recipe parent = recipe("p");
  // Both recipes name com.vrchat.avatars: "^3.5.0" means >=3.5.0 <4.0.0, and the child's <3.7.0
  // lowers the upper bound. Packages named by one recipe are kept, but still rewritten in
  // canonical form, so "1.2.x" becomes >=1.2.0 <1.3.0.
  parent.packages = {{"com.vrchat.avatars", "^3.5.0"}, {"com.a.tool", "*"}};
  Recipe child = recipe("c", "p");
  child.packages = {{"com.vrchat.avatars", "<3.7.0"}, {"com.b.extra", "1.2.x"}};
  auto resolved = recipe_chain_resolve({parent, child}, "c");
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_EQ(resolved->packages,
            (std::map<std::string, std::string>{{"com.a.tool", "*"},
                                                {"com.b.extra", ">=1.2.0 <1.3.0"},
                                                {"com.vrchat.avatars", ">=3.5.0 <3.7.0"}}));
  for (const auto& [id, text] : resolved->packages) EXPECT_TRUE(semver::range_parse(text)) << text;

  struct Case {
    std::map<std::string, std::string> packages;
    std::string message;
  } cases[] = {
      {{{"com.vrchat.avatars", "^4"}}, "Inherited requirements for com.vrchat.avatars have no overlapping version."},
      {{{"Com.Upper", "*"}}, "Invalid recipe package identifier: Com.Upper"},
      {{{"com.ok", "bogus range"}}, "com.ok has an invalid recipe version range."},
  };
  for (const auto& c : cases) {
    // Replacing the whole map keeps one case from leaking into the next. The parent still asks for
    // ^3.5.0, which ends below 4.0.0, so "^4" can't overlap it.
    child.packages = c.packages;
    EXPECT_APP_ERROR(recipe_chain_resolve({parent, child}, "c"), "recipe_package", c.message);
  }
}

TEST(RecipeResolveTest, AssetsSourceKindAndWarnings) {
  TempDir dir;
  // Of the asset paths used below, this is the one that exists; the other two must stay absent for
  // their warnings to appear.
  test::write_file(dir / "here.unitypackage", "x");
  const std::string here = (dir / "here.unitypackage").string();
  const std::string gone = (dir / "gone.unitypackage").string();

  Recipe root = recipe("root", std::nullopt, "world");
  root.assets = {gone, here};
  root.sourceProject = (dir / "no-such-folder").string();
  Recipe middle = recipe("middle", "root");
  middle.assets = {here, (dir / "later.unitypackage").string()};
  Recipe leaf = recipe("leaf", "middle");
  leaf.assets = {gone};

  // The list is given leaf first to show that the order of the result comes from the parent links
  // and not from list positions.
  auto resolved = recipe_chain_resolve({leaf, middle, root}, "leaf");
  ASSERT_TRUE(resolved) << resolved.error().message;
  // Assets are collected from root to leaf and a repeated path keeps its first place: root gives
  // gone and here, middle adds later, and leaf adds nothing new.
  EXPECT_EQ(resolved->assets, (std::vector<std::string>{gone, here, (dir / "later.unitypackage").string()}));
  // Missing assets are reported in asset order, followed by the source folder. The gone package is
  // named by two recipes but warned about once.
  EXPECT_EQ(resolved->warnings, (std::vector<std::string>{
                                    "Unity asset package is missing: " + gone,
                                    "Unity asset package is missing: " + (dir / "later.unitypackage").string(),
                                    "Source template folder is missing: " + (dir / "no-such-folder").string()}));
  EXPECT_EQ(resolved->kind, "world");
  EXPECT_EQ(resolved->chain, (std::vector<std::string>{"name of root", "name of middle", "name of leaf"}));
  EXPECT_EQ(resolved->id, "leaf");
  EXPECT_EQ(resolved->description, "about leaf");

  // The nearest source folder wins, and an existing one gives no warning.
  leaf.sourceProject = dir.path().string();
  resolved = recipe_chain_resolve({leaf, middle, root}, "leaf");
  EXPECT_EQ(resolved->sourceProject, dir.path().string());
  // The root's missing folder is no longer the one chosen, so its warning disappears and the two
  // asset warnings remain.
  EXPECT_EQ(resolved->warnings.size(), 2u);

  // A chain of custom recipes stays custom; a child under a built-in reads its name first.
  EXPECT_EQ(recipe_chain_resolve({recipe("x")}, "x")->kind, "custom");
  Recipe base = recipe("b", std::string(kBuiltinAvatar));
  base.name = "Base";
  // An empty library still yields the built-in recipes. They have to be in the list, or the parent
  // of "b" would be reported as missing.
  std::vector<Recipe> list = recipe_catalog_from(Library{});
  list.push_back(base);
  auto chained = recipe_chain_resolve(list, "b");
  ASSERT_TRUE(chained);
  EXPECT_EQ(chained->chain, (std::vector<std::string>{"Avatar", "Base"}));
  EXPECT_EQ(chained->kind, "avatar");
  EXPECT_EQ(chained->exactEditor, "2022.3.22f1");
}

TEST(RecipeResolveTest, WrittenInFieldOrderWithNulls) {
  auto resolved = recipe_chain_resolve({recipe("x")}, "x");
  ASSERT_TRUE(resolved);
  // Comparing the whole text pins the member order. Absent optional values are written as null,
  // and the open range as "*".
  EXPECT_EQ(json::to_json_compact(*resolved),
            R"({"id":"x","name":"name of x","kind":"custom","description":"about x","unityRange":"*","exactEditor":null,)"
            R"("packages":{},"assets":[],"sourceProject":null,"chain":["name of x"],"warnings":[]})");
}
