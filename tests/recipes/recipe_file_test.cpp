/*
 * Tests reading, previewing, importing and exporting recipe files, both the program's own format
 * and companion templates. Export flattens a recipe's parents into one document; reading turns
 * either format into a Recipe without an id, and importing stores it under a new one. A reviewed
 * import goes through a preview first and has to bring back its fingerprint, so a change to the
 * file or to a parent in between is refused. The tests share a temporary folder and a store from
 * their base class.
 */
#include "recipe_support.hpp"

#include "files/file_helpers.hpp"
#include "core/ids.hpp"
#include "core/semver/semver.hpp"

using namespace quenlow;
using quenlow::test::read_file;
using quenlow::test::RecipeStoreTest;
using quenlow::test::TempDir;
using quenlow::test::write_file;

namespace {

class RecipeFileTest : public RecipeStoreTest {
 protected:
  // A second call with the same name replaces the file, which the case tables use to run many
  // texts through one path.
  std::filesystem::path file(const std::string& name, const std::string& text) {
    auto path = temp_ / name;
    write_file(path, text);
    return path;
  }
  // Wraps members in a template header of the supported version. The comma is added only when
  // there are members, so an empty text still gives valid JSON.
  static std::string tmpl(const std::string& members) {
    return R"({"$type":"com.tessikor9.vrc-get.custom-template","formatVersion":"1.0")" +
           (members.empty() ? std::string() : "," + members) + "}";
  }
};

}  // namespace

TEST_F(RecipeFileTest, ExportOfABuiltinIsSortedAndImportsBack) {
  auto path = temp_ / "out" / "avatar.quenlowrecipe";
  ASSERT_TRUE(recipe_file_export(*store_, "builtin:avatar", path));
  // The whole text is compared: keys sorted at both levels, unset values written as null, the id
  // left empty, and no newline at the end.
  EXPECT_EQ(read_file(path), R"({
  "format": "quenlow.recipe",
  "recipe": {
    "assets": [],
    "description": "VRChat Avatar SDK with its required packages.",
    "exactEditor": "2022.3.22f1",
    "favorite": false,
    "id": "",
    "importedFrom": null,
    "kind": "avatar",
    "name": "Avatar",
    "packages": {
      "com.vrchat.avatars": "*",
      "com.vrchat.core.vpm-resolver": "*"
    },
    "parentId": null,
    "sourceProject": null,
    "unityRange": "*"
  },
  "schemaVersion": 1
})");

  auto id = recipe_file_import(*store_, path);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_TRUE(id_is_valid(*id));
  Recipe saved = library().recipes.at(0);
  // Entry 1 of the catalog is the built-in Avatar recipe. Two fields are then adjusted: the id,
  // which is new on import, and the range, which the file spells out as "*".
  Recipe expected = recipe_catalog_from(Library{})[1];
  expected.id = *id;
  expected.unityRange = "*";
  EXPECT_EQ(saved, expected);
  // A plain recipe file can be imported again, as another recipe.
  auto again = recipe_file_import(*store_, path);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *id);

  EXPECT_APP_ERROR(recipe_file_export(*store_, "nope", temp_ / "nope.quenlowrecipe"), "recipe_parent",
                   "A recipe in this chain is missing: nope");
  // The recipe is resolved before the file is opened, so a failed export leaves no empty file.
  EXPECT_FALSE(std::filesystem::exists(temp_ / "nope.quenlowrecipe"));
}

TEST_F(RecipeFileTest, ExportFlattensTheChain) {
  write_file(temp_ / "a.unitypackage", "x");
  Recipe parent = draft("Parent", std::string(kBuiltinWorld));
  parent.unityRange = ">=2022.3.0";
  parent.assets = {(temp_ / "a.unitypackage").string()};
  parent.packages = {{"com.tools.x", "^1.2.0"}};
  std::string parent_id = save(parent);
  // Parent and child both limit com.tools.x, to ^1.2.0 and <1.5.0, and both limit the Unity
  // version. The export has to combine the limits instead of letting the child's replace the
  // parent's.
  Recipe child = draft("Child", parent_id);
  child.unityRange = "<2023.0.0";
  child.packages = {{"com.tools.x", "<1.5.0"}};
  std::string child_id = save(child);

  auto path = temp_ / "child.quenlowrecipe";
  ASSERT_TRUE(recipe_file_export(*store_, child_id, path));
  // Re-imported into a library without its parents.
  TempDir other;
  auto other_store = store_open(other.path() / "home");
  ASSERT_TRUE(other_store);
  auto id = recipe_file_import(**other_store, path);
  ASSERT_TRUE(id) << id.error().message;
  Recipe got = library_load(**other_store)->recipes.at(0);
  EXPECT_EQ(got.parentId, std::nullopt);
  EXPECT_EQ(got.kind, "world");
  // The two ranges are joined by a space, parent first, and a version has to meet both.
  EXPECT_EQ(got.unityRange, ">=2022.3.0 <2023.0.0");
  // Neither Parent nor Child sets an exact editor here, so this value comes down from the built-in
  // World recipe.
  EXPECT_EQ(got.exactEditor, "2022.3.22f1");
  EXPECT_EQ(got.assets, parent.assets);
  // Two packages come from World, and com.tools.x is the third. It counts once although two
  // recipes in the chain name it.
  EXPECT_EQ(got.packages.size(), 3u);
  EXPECT_TRUE(semver::range_parse(got.packages.at("com.tools.x")));
}

TEST_F(RecipeFileTest, RecipeDocumentsAndTheirRefusals) {
  const std::string choose = "Choose a Quenlow recipe or a compatible companion template JSON file.";
  // A complete, readable recipe, so the first three cases can fail only on the version. It has to
  // be the integer 1: 1.0, the text "1" and a missing member are all refused.
  const std::string body = R"("recipe":{"id":"dropped","name":"N","description":"","kind":"blank","packages":{},"assets":[],"favorite":true})";
  struct Case {
    std::string text;
    std::string code;
    std::string message;
  } cases[] = {
      {R"({"format":"quenlow.recipe","schemaVersion":1.0,)" + body + "}", "recipe_version", "This Quenlow recipe format is unsupported."},
      {R"({"format":"quenlow.recipe","schemaVersion":"1",)" + body + "}", "recipe_version", "This Quenlow recipe format is unsupported."},
      {R"({"format":"quenlow.recipe",)" + body + "}", "recipe_version", "This Quenlow recipe format is unsupported."},
      {R"({"format":"quenlow.sources","schemaVersion":1})", "recipe_format", choose},
      {R"([1,2])", "recipe_format", choose},
      {R"({"format":"quenlow.recipe","schemaVersion":1})", "recipe_format", "invalid type: null, expected struct Recipe"},
      {R"({"format":"quenlow.recipe","schemaVersion":1,"recipe":{"id":"","name":"N","description":"","kind":"k","packages":{},"assets":[]}})",
       "recipe_format", "missing field `favorite`"},
      {"{not json", "invalid_json", ""},
  };
  for (const auto& c : cases) {
    auto read = recipe_file_read(*store_, file("r.quenlowrecipe", c.text));
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().code, c.code) << c.text;
    // An empty message marks a case where only the code is held, here for text that is not JSON at
    // all.
    if (!c.message.empty()) {
      EXPECT_EQ(read.error().message, c.message) << c.text;
    }
  }

  // Accepted: the id is dropped, favorite and parentId are kept, the last of a repeated key wins.
  auto read = recipe_file_read(
      *store_, file("ok.quenlowrecipe", R"({"format":"quenlow.recipe","schemaVersion":1,"recipe":{"id":"x","name":"First","name":"Second",)"
                                        R"("description":"","kind":"blank","packages":{},"assets":[],"favorite":true,"unityRange":null}})"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->recipe.id, "");
  EXPECT_EQ(read->recipe.name, "Second");
  EXPECT_TRUE(read->recipe.favorite);
  // The hash covers the file's bytes as they stand, not the recipe read from them.
  EXPECT_EQ(read->file_hash, sha256_hex(read_file(temp_ / "ok.quenlowrecipe")));
}

TEST_F(RecipeFileTest, CompanionTemplates) {
  auto read = [&](const std::string& text) { return recipe_file_read(*store_, file("t.alcomtemplate", text)); };

  // The package list mixes both accepted forms, a plain path and an object with a path, and the
  // object's other members are ignored. The base ends in ".avatars", which selects the built-in
  // Avatar recipe as parent.
  auto full = read(tmpl(R"("id":"com.example.base","displayName":"Base","base":"com.vrchat.base.avatars","unityVersion":"~2022.3",)"
                        R"("vpmDependencies":{"com.b":"1.x","com.a":"*"},"unityPackages":["/x.unitypackage",{"path":"/y.unitypackage","extra":1}])"));
  ASSERT_TRUE(full) << full.error().message;
  Recipe want;
  want.name = "Base";
  want.description = "Imported companion template";
  want.kind = "custom";
  want.unityRange = "~2022.3";
  want.parentId = "builtin:avatar";
  want.packages = {{"com.a", "*"}, {"com.b", "1.x"}};
  want.assets = {"/x.unitypackage", "/y.unitypackage"};
  want.importedFrom = "com.example.base";
  EXPECT_EQ(full->recipe, want);

  // The built-in parent is chosen by the end of the base: "x.worlds" gives World whatever stands
  // before the dot. The match is case-sensitive, which is why "my.custom.Blank" further down is
  // taken for a custom parent and refused.
  struct Parent {
    std::string base;
    std::optional<std::string> parent;
  } parents[] = {{".blank", "builtin:blank"}, {"x.worlds", "builtin:world"}, {"", std::nullopt}};
  for (const auto& p : parents) {
    auto got = read(tmpl(R"("base":")" + p.base + "\""));
    ASSERT_TRUE(got) << p.base;
    EXPECT_EQ(got->recipe.parentId, p.parent) << p.base;
  }
  // A member of the wrong type as a whole, a text for the package list or a number for the base,
  // is treated as absent. A wrong entry inside a proper list is an error instead, as the case with
  // 3 below shows.
  auto bare = read(tmpl(R"("unityPackages":"/x.unitypackage","base":7)"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->recipe.name, "Imported recipe");
  EXPECT_TRUE(bare->recipe.assets.empty());
  EXPECT_FALSE(bare->recipe.importedFrom);

  struct Case {
    std::string text;
    std::string code;
    std::string message;
  } cases[] = {
      {R"({"$type":"com.tessikor9.vrc-get.custom-template","formatVersion":"1.1"})", "template_version",
       "This companion template format is unsupported."},
      {tmpl(R"("base":"my.custom.Blank")"), "template_parent", "Import this template\u2019s custom parent before importing the child."},
      {tmpl(R"("unityPackages":["/x.unitypackage",3])"), "template_asset", "An asset reference in this template has an unsupported format."},
      {tmpl(R"("vpmDependencies":{"com.a":{"version":"1"}})"), "template_packages", "invalid type: map, expected a string"},
      {tmpl(R"("vpmDependencies":[])"), "template_packages", "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    auto failed = read(c.text);
    ASSERT_FALSE(failed) << c.text;
    EXPECT_EQ(failed.error().code, c.code) << c.text;
    EXPECT_EQ(failed.error().message, c.message) << c.text;
  }

  // A custom parent is found once imported; a template is imported once; one without an id any number of times.
  auto parent_path = file("parent.alcomtemplate", tmpl(R"("id":"my.custom.base","displayName":"Custom base")"));
  auto parent_id = recipe_file_import(*store_, parent_path);
  ASSERT_TRUE(parent_id) << parent_id.error().message;
  // The template names its parent by the origin id, "my.custom.base", and the recipe read from it
  // holds the id the parent got in this library.
  EXPECT_EQ(read(tmpl(R"("base":"my.custom.base")"))->recipe.parentId, *parent_id);
  EXPECT_APP_ERROR(recipe_file_import(*store_, parent_path), "template_duplicate", "That companion template was already imported.");
  auto anonymous = file("anon.alcomtemplate", tmpl(R"("displayName":"Anon")"));
  EXPECT_TRUE(recipe_file_import(*store_, anonymous));
  // Without an id in the template there is no origin to compare, so nothing marks the second
  // import as a repeat.
  EXPECT_TRUE(recipe_file_import(*store_, anonymous));
  // A recipe document carrying the same origin is a duplicate too.
  EXPECT_APP_ERROR(recipe_file_read(*store_, file("dup.quenlowrecipe",
                                                  R"({"format":"quenlow.recipe","schemaVersion":1,"recipe":{"id":"","name":"N","description":"",)"
                                                  R"("kind":"custom","packages":{},"assets":[],"favorite":false,"importedFrom":"my.custom.base"}})")),
                   "template_duplicate", "That companion template was already imported.");
  // Relative asset paths of a template are refused when it is stored.
  EXPECT_APP_ERROR(recipe_file_import(*store_, file("rel.alcomtemplate", tmpl(R"("unityPackages":["Assets/x.unitypackage"])"))),
                   "recipe_asset", "Unity asset package references must be absolute .unitypackage paths.");
  // A missing display name gets the default "Imported recipe", as seen above. One that is present
  // but empty is kept, and the recipe is then refused for its fields.
  EXPECT_APP_ERROR(recipe_file_import(*store_, file("empty.alcomtemplate", tmpl(R"("displayName":"")"))), "recipe_fields",
                   "Check the recipe name, description and number of package references.");
}

TEST_F(RecipeFileTest, ReviewedImportHoldsTheFingerprint) {
  auto path = file("t.alcomtemplate", tmpl(R"("id":"com.example.t","displayName":"T","base":".avatars","vpmDependencies":{"com.x":"^1.0.0"})"));
  // Previewing twice gives two different ids for the resolved recipe but one fingerprint, so the
  // id takes no part in it. Otherwise no later import could ever match its review.
  auto first = recipe_file_preview(*store_, path);
  ASSERT_TRUE(first) << first.error().message;
  auto second = recipe_file_preview(*store_, path);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->fingerprint, second->fingerprint);
  EXPECT_NE(first->resolved.id, second->resolved.id);
  EXPECT_TRUE(id_is_valid(first->resolved.id));
  EXPECT_EQ(first->recipe.id, "");
  // The chain runs from the root down to the recipe itself.
  EXPECT_EQ(first->resolved.chain, (std::vector<std::string>{"Avatar", "T"}));
  EXPECT_EQ(first->fingerprint.size(), 64u);
  EXPECT_EQ(first->fingerprint, recipe_import_fingerprint(sha256_hex(read_file(path)), first->resolved));
  EXPECT_TRUE(json::to_json_compact(*first).starts_with(R"({"recipe":{"id":"","name":"T",)"));
  // Revision 0 shows that neither preview wrote to the library.
  EXPECT_EQ(library().revision, 0u);

  // Favourites take no part; an upper-case fingerprint is not the same text.
  ASSERT_TRUE(recipe_favorite_set(*store_, "builtin:avatar", true));
  std::string upper = first->fingerprint;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const char* changed = "The recipe file or its inherited requirements changed after your review. Review it again.";
  EXPECT_APP_ERROR(recipe_file_import_checked(*store_, path, upper), "recipe_changed", changed);

  // Accepted although a favourite was changed since the review, which shows that the refusal just
  // above came from the upper-case text alone.
  auto id = recipe_file_import_checked(*store_, path, first->fingerprint);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_NE(*id, first->resolved.id);
  EXPECT_EQ(library().recipes.at(0).id, *id);
  // The fingerprint is the one that was accepted a moment ago, yet the answer is about the
  // duplicate and not about a change.
  EXPECT_APP_ERROR(recipe_file_import_checked(*store_, path, first->fingerprint), "template_duplicate",
                   "That companion template was already imported.");

  // One byte changed after the review, even outside any value.
  auto other = file("o.alcomtemplate", tmpl(R"("displayName":"O")"));
  auto review = recipe_file_preview(*store_, other);
  ASSERT_TRUE(review);
  // The added space leaves the JSON's meaning as it was. The import is refused all the same,
  // because the fingerprint includes the hash of the file's bytes.
  write_file(other, tmpl(R"("displayName":"O")") + " ");
  EXPECT_APP_ERROR(recipe_file_import_checked(*store_, other, review->fingerprint), "recipe_changed", changed);
  EXPECT_EQ(library().recipes.size(), 1u);
}

// The file stays untouched between review and import; only the parent in the library changes, from
// any version of com.x to ^2.0.0. The fingerprint therefore has to cover the resolved requirements
// as well as the file.
TEST_F(RecipeFileTest, ReviewedImportSeesAChangedParent) {
  Recipe parent = draft("Parent");
  parent.packages = {{"com.x", "*"}};
  std::string parent_id = save(parent);
  auto path = file("child.quenlowrecipe",
                   R"({"format":"quenlow.recipe","schemaVersion":1,"recipe":{"id":"","name":"Child","description":"",)"
                   R"("kind":"custom","parentId":")" + parent_id + R"(","packages":{},"assets":[],"favorite":false}})");
  auto review = recipe_file_preview(*store_, path);
  ASSERT_TRUE(review) << review.error().message;
  // Setting the id makes the save replace the stored parent. The child file refers to it by that
  // id, so a new recipe would leave the review valid.
  parent.id = parent_id;
  parent.packages = {{"com.x", "^2.0.0"}};
  save(parent);
  EXPECT_APP_ERROR(recipe_file_import_checked(*store_, path, review->fingerprint), "recipe_changed",
                   "The recipe file or its inherited requirements changed after your review. Review it again.");
}
