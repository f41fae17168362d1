/*
 * Runs the recipe operations against a store opened in a temporary directory and checks what the
 * library holds afterwards. The fixture opens the store before each test body, so each test starts
 * from a new library and revision counts can be compared exactly. Changes go in through the save,
 * remove and favourite calls, and the checks load the library or the catalogue again instead of
 * relying on a copy taken earlier. Refused calls are also checked for leaving the stored state
 * alone.
 */
#include "recipe_support.hpp"

#include "core/ids.hpp"
#include "core/text.hpp"

using namespace quenlow;
using quenlow::test::RecipeStoreTest;

namespace {

// Adds nothing to the base fixture; it gives these tests a suite name of their own, and the
// unnamed namespace keeps the type local to this source file.
class RecipeLibraryTest : public RecipeStoreTest {};

}  // namespace

TEST_F(RecipeLibraryTest, NewLibraryListsTheBuiltinsAndFavouritesOnce) {
  auto list = recipe_catalog_list(*store_);
  ASSERT_TRUE(list);
  ASSERT_EQ(ids(), (std::vector<std::string>{"builtin:blank", "builtin:avatar", "builtin:world"}));
  for (const Recipe& r : *list) EXPECT_FALSE(r.favorite) << r.id;
  // The built-in pins an exact editor and leaves unityRange null, and its packages accept any
  // version. The full text also fixes the member order.
  EXPECT_EQ(json::to_json_compact((*list)[1]),
            R"({"id":"builtin:avatar","name":"Avatar","description":"VRChat Avatar SDK with its required packages.",)"
            R"("kind":"avatar","unityRange":null,"parentId":null,"packages":{"com.vrchat.avatars":"*",)"
            R"("com.vrchat.core.vpm-resolver":"*"},"assets":[],"favorite":false,"exactEditor":"2022.3.22f1",)"
            R"("sourceProject":null,"importedFrom":null})");
  EXPECT_TRUE((*list)[0].packages.empty());
  EXPECT_FALSE((*list)[0].exactEditor);

  // World is marked twice around avatar. The list still holds it once, and reads avatar, world
  // rather than the order in which they were first marked.
  ASSERT_TRUE(recipe_favorite_set(*store_, "builtin:world", true));
  ASSERT_TRUE(recipe_favorite_set(*store_, "builtin:avatar", true));
  ASSERT_TRUE(recipe_favorite_set(*store_, "builtin:world", true));
  EXPECT_EQ(library().recipeFavorites, (std::vector<std::string>{"builtin:avatar", "builtin:world"}));
  // The earlier list is a snapshot, so it is fetched again to see the new marks. Marking changes
  // no positions: world is still at index 2.
  list = recipe_catalog_list(*store_);
  EXPECT_EQ(ids().size(), 3u);
  EXPECT_TRUE((*list)[2].favorite);
  ASSERT_TRUE(recipe_favorite_set(*store_, "builtin:world", false));
  EXPECT_EQ(library().recipeFavorites, (std::vector<std::string>{"builtin:avatar"}));

  EXPECT_APP_ERROR(recipe_favorite_set(*store_, "no-such", true), "recipe_missing", "That recipe was removed.");
  // A saved recipe keeps its own mark; recipeFavorites is only for built-ins.
  std::string id = save(draft("Mine"));
  // The mark is stored on the recipe record itself, so recipeFavorites keeps just the avatar entry
  // left from above.
  ASSERT_TRUE(recipe_favorite_set(*store_, id, true));
  EXPECT_TRUE(library().recipes[0].favorite);
  EXPECT_EQ(library().recipeFavorites.size(), 1u);
}

TEST_F(RecipeLibraryTest, SavingAssignsIdsAndKeepsPositions) {
  // A draft has an empty id, which asks the save to make one. The result is lower case and 36
  // characters long: 32 hex digits and 4 hyphens.
  std::string first = save(draft("First"));
  EXPECT_TRUE(id_is_valid(first));
  EXPECT_EQ(first, ascii_lower(first));
  EXPECT_EQ(first.size(), 36u);
  std::string second = save(draft("Second"));

  // Saving under an id that is already stored replaces that record in place, so it stays at index
  // 0 instead of moving behind the second recipe. Outer spaces in the name are trimmed before it
  // is stored.
  Recipe again = draft("  First, renamed ");
  again.id = first;
  again.description = "now described";
  EXPECT_EQ(save(again), first);
  Library lib = library();
  ASSERT_EQ(lib.recipes.size(), 2u);
  EXPECT_EQ(lib.recipes[0].id, first);
  EXPECT_EQ(lib.recipes[0].name, "First, renamed");
  EXPECT_EQ(lib.recipes[0].description, "now described");
  EXPECT_EQ(lib.recipes[1].id, second);
  // Built-ins first, then the saved recipes in stored order.
  EXPECT_EQ(ids(), (std::vector<std::string>{"builtin:blank", "builtin:avatar", "builtin:world", first, second}));

  // An id in another UUID form is stored as written.
  Recipe braced = draft("Braced");
  braced.id = "{5F0C9A4E-3B1D-4C1A-9B7E-2A6F1D3C4B5A}";
  EXPECT_EQ(save(braced), braced.id);
}

TEST_F(RecipeLibraryTest, SavingRefusesBadFieldsInOrder) {
  const std::string fields = "Check the recipe name, description and number of package references.";
  const std::string asset_message = "Unity asset package references must be absolute .unitypackage paths.";
  // Each case puts its fault into an otherwise valid draft; the first adds three to show that the
  // built-in check comes before those for name and kind. In the 101-character case the last
  // character is a space, so the length is taken before trimming. The self-parent case needs a
  // well-formed UUID, or the id check would answer first.
  struct Case {
    std::string what;
    std::function<void(Recipe&)> change;
    std::string code;
    std::string message;
  } cases[] = {
      {"builtin id wins over other faults", [](Recipe& r) { r.id = "builtin:x"; r.name = ""; r.kind = "?"; },
       "recipe_builtin", "Duplicate a built-in recipe to make it your own."},
      {"101 characters", [](Recipe& r) { r.name = std::string(100, 'a') + " "; }, "recipe_fields", fields},
      {"only spaces", [](Recipe& r) { r.name = " \u3000 "; }, "recipe_fields", fields},
      {"description over 10000 bytes", [](Recipe& r) { r.description = std::string(10001, 'd'); }, "recipe_fields", fields},
      {"1001 assets", [](Recipe& r) { r.assets.assign(1001, "/a.unitypackage"); }, "recipe_fields", fields},
      {"1001 packages",
       [](Recipe& r) {
         // The names have to differ, since equal keys would collapse into one map entry and never
         // reach 1001.
         for (int i = 0; i < 1001; ++i) r.packages["com.p" + std::to_string(i)] = "*";
       },
       "recipe_fields", fields},
      {"capitalised kind", [](Recipe& r) { r.kind = "Avatar"; }, "recipe_kind", "Choose a supported recipe kind."},
      {"relative asset", [](Recipe& r) { r.assets = {"assets/x.unitypackage"}; }, "recipe_asset", asset_message},
      {"network share asset", [](Recipe& r) { r.assets = {"//server/share/x.unitypackage"}; }, "recipe_asset", asset_message},
      {"backslash share asset", [](Recipe& r) { r.assets = {"\\\\server\\share\\x.unitypackage"}; }, "recipe_asset", asset_message},
      {"further extension", [](Recipe& r) { r.assets = {"/a/x.unitypackage.zip"}; }, "recipe_asset", asset_message},
      {"bare dot name", [](Recipe& r) { r.assets = {"/a/.unitypackage"}; }, "recipe_asset", asset_message},
      {"folder form", [](Recipe& r) { r.assets = {"/a/x.unitypackage/"}; }, "recipe_asset", asset_message},
      {"relative source", [](Recipe& r) { r.sourceProject = "Projects/Template"; }, "recipe_source",
       "The source template folder must be an absolute path."},
      {"network source", [](Recipe& r) { r.sourceProject = "//nas/Template"; }, "recipe_source",
       "The source template folder must be an absolute path."},
      {"id not a uuid", [](Recipe& r) { r.id = "my-recipe"; }, "recipe_id", "Invalid custom recipe identifier."},
      {"self parent", [](Recipe& r) { r.id = "5f0c9a4e-3b1d-4c1a-9b7e-2a6f1d3c4b5a"; r.parentId = r.id; }, "recipe_cycle",
       "These recipes contain an inheritance cycle or exceed the 64-level limit."},
      {"missing parent", [](Recipe& r) { r.parentId = "gone"; }, "recipe_parent", "A recipe in this chain is missing: gone"},
  };
  for (const auto& c : cases) {
    // A new draft for each case keeps the fault of one from carrying over to the next.
    Recipe r = draft("Fine");
    c.change(r);
    // Called directly because the save() helper records a test failure when saving is refused.
    auto saved = recipe_record_save(*store_, r);
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(saved.error().code, c.code) << c.what;
    EXPECT_EQ(saved.error().message, c.message) << c.what;
  }
  // A refused save writes nothing: the list is still empty and the revision is still that of a new
  // library.
  EXPECT_TRUE(library().recipes.empty());
  EXPECT_EQ(library().revision, 0u);

  // The edges that pass: 100 characters of 4 bytes each, 10,000 bytes of
  // description, 1,000 references, a mixed-case extension that need not exist.
  Recipe edge = draft("");
  // The name limit counts characters, so 100 characters pass although they take 400 bytes.
  for (int i = 0; i < 100; ++i) edge.name += "\U0001F600";
  // The description limit counts bytes: 5000 characters of 2 bytes each make exactly 10,000.
  for (int i = 0; i < 5000; ++i) edge.description += "\u00e9";
  edge.assets.assign(1000, "/home/ana/Shaders.UnityPackage");
  // Packages and assets are limited separately, so 1000 of each in one recipe pass together.
  for (int i = 0; i < 1000; ++i) edge.packages["com.p" + std::to_string(i)] = "*";
  EXPECT_FALSE(save(edge).empty());
  // One space, 98 letters and one space make 100 characters, just inside the limit before
  // trimming; 98 are stored.
  Recipe padded = draft(" " + std::string(98, 'x') + " ");
  std::string padded_id = save(padded);
  EXPECT_EQ(library().recipes.back().name, std::string(98, 'x'));
  EXPECT_EQ(library().recipes.back().id, padded_id);
}

TEST_F(RecipeLibraryTest, RemovingRespectsChildrenAndBuiltins) {
  std::string parent = save(draft("Parent"));
  std::string child = save(draft("Child", parent));
  // Sets a favourite that none of the removals below may disturb; the last line of the test looks
  // for it again.
  ASSERT_TRUE(library_recipe_favorite_set(*store_, "builtin:blank", true));
  // Read after the setup writes, so the comparison below covers just the refused removal.
  uint64_t revision = library().revision;

  EXPECT_APP_ERROR(recipe_record_remove(*store_, parent), "recipe_in_use",
                   "Other recipes inherit this one. Choose another base for them before removing it.");
  EXPECT_EQ(library().revision, revision);
  EXPECT_EQ(library().recipes.size(), 2u);
  EXPECT_APP_ERROR(recipe_record_remove(*store_, "builtin:blank"), "recipe_builtin",
                   "Built-in recipes stay available as starting points.");

  // The child has to go first; once it is gone, nothing inherits the parent and the same call that
  // was refused above succeeds.
  ASSERT_TRUE(recipe_record_remove(*store_, child));
  ASSERT_TRUE(recipe_record_remove(*store_, parent));
  EXPECT_TRUE(library().recipes.empty());
  // An id no recipe has is no error and still writes the library.
  revision = library().revision;
  ASSERT_TRUE(recipe_record_remove(*store_, "never-saved"));
  EXPECT_EQ(library().revision, revision + 1);
  EXPECT_EQ(library().recipeFavorites, (std::vector<std::string>{"builtin:blank"}));
}

TEST_F(RecipeLibraryTest, CreationRecordAndSmallSteps) {
  // The creation call needs a stored project to attach the editor to, so one is added straight
  // through a library update.
  ASSERT_TRUE(library_update(*store_, [](Library& lib) -> Result<void> {
    lib.projects.push_back(ProjectRecord{.id = "w1", .path = "/w1", .name = "W1"});
    return ok();
  }));
  ASSERT_TRUE(library_workspace_create_record(*store_, "w1", "Avatar", "e1"));
  // No project has this id. The call still succeeds and logs the activity, and w1 keeps editor e1.
  ASSERT_TRUE(library_workspace_create_record(*store_, "gone", "World", "e2"));
  Library lib = library();
  EXPECT_EQ(lib.projects[0].editorId, "e1");
  ASSERT_EQ(lib.activity.size(), 2u);
  // Activity is kept newest first, so the second call is at index 0.
  EXPECT_EQ(lib.activity[0].message, "Created a workspace from World.");
  EXPECT_EQ(lib.activity[0].projectId, "gone");
  EXPECT_EQ(lib.activity[1].kind, "workspace-create");

  // The packages are given as b, a and come out as a, b: the requests follow package id order, not
  // the order written here.
  auto requests = recipe_install_requests_build({{"com.b", ">=1.0.0"}, {"com.a", "*"}});
  EXPECT_EQ(json::to_json_compact(requests),
            R"([{"id":"com.a","action":"install","version":"*"},{"id":"com.b","action":"install","version":">=1.0.0"}])");

  // A reference may be a plain string or an object with a string under "path"; other keys such as
  // "guid" are ignored. The fallback value turns a failed read into an ordinary mismatch.
  EXPECT_EQ(template_asset_reference_read("/a.unitypackage").value_or(""), "/a.unitypackage");
  EXPECT_EQ(template_asset_reference_read(json::Value{{"path", "/b.unitypackage"}, {"guid", 1}}).value_or(""),
            "/b.unitypackage");
  // The refused shapes are null, a number, an object without "path" and an object whose "path" is
  // not a string.
  for (const json::Value& bad : {json::Value(), json::Value(3), json::Value{{"name", "x"}}, json::Value{{"path", 1}}})
    EXPECT_APP_ERROR(template_asset_reference_read(bad), "template_asset",
                     "An asset reference in this template has an unsupported format.");
}
