/*
 * Checks the edits of workspace records and collections directly on a store, without the command
 * layer. The fixture imports one project; the tests apply patches or collection changes and reload
 * the library to see what was saved. Besides the values they watch the revision, which goes up by
 * one for an accepted edit and stays put for a refused one, and the activity list, whose newest
 * entry comes first.
 */
#include <gtest/gtest.h>

#include "collections/collection_edit.hpp"
#include "projects/workspace_import.hpp"
#include "projects/workspace_patch.hpp"
#include "support/app_error.hpp"
#include "support/workspace_fixture.hpp"

using namespace quenlow;
using namespace quenlow::test;

namespace {

const char* kNameError =
    "Display names can contain up to 120 characters without control characters. Leave it empty to use the folder name.";
const char* kMetadataError = "The workspace has too many tags or its note is too long.";

class WorkspaceEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = *store_open(temp_.path() / "data");
    unity_project_write(temp_ / "Folder");
    // A fatal failure in SetUp keeps the test body from running, so no test starts without the
    // record that id_ names.
    ASSERT_TRUE(workspace_import(*store_, {(temp_ / "Folder").string()}));
    id_ = library().projects.at(0).id;
  }
  // Returns a separate copy at each call, so a library taken before an edit does not show it; the
  // tests load again after each change.
  Library library() { return *library_load(*store_); }
  const ProjectRecord& record() {
    // Kept in a member because the returned reference would dangle if it pointed into a temporary.
    // The next call overwrites what an earlier reference shows.
    saved_ = library();
    return saved_.projects.at(0);
  }
  // Fields not set here keep their defaults, and applying the patch writes those too: a patch with
  // only a name also clears the favorite flag and the collection.
  static ProjectPatch patch(std::string name = "Name") {
    ProjectPatch p;
    p.name = std::move(name);
    return p;
  }

  TempDir temp_;
  std::shared_ptr<Store> store_;
  std::string id_;
  Library saved_;
};

std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

}  // namespace

TEST_F(WorkspaceEditTest, ChecksComeFirstInOrder) {
  // Names are limited by characters and measured before trimming: a space, 119 letters and a space
  // make 121 and are refused. Tags are counted before duplicates are merged, so 33 equal ones are
  // too many. The note is limited by bytes: 16384 two-byte characters and one "x" make 32769, one
  // too many.
  struct Case {
    const char* label;
    std::function<void(ProjectPatch&)> edit;
    const char* code;  // nullptr: accepted
  } cases[] = {
      {"121 characters", [](ProjectPatch& p) { p.name = repeat("x", 121); }, "project_name"},
      {"120 characters of any script", [](ProjectPatch& p) { p.name = repeat("\u00e9", 120); }, nullptr},
      {"121 with spaces around", [](ProjectPatch& p) { p.name = " " + repeat("x", 119) + " "; }, "project_name"},
      {"tab", [](ProjectPatch& p) { p.name = "a\tb"; }, "project_name"},
      {"U+0085", [](ProjectPatch& p) { p.name = "a\u0085b"; }, "project_name"},
      {"U+00A0 passes", [](ProjectPatch& p) { p.name = "\u00a0a\u00a0"; }, nullptr},
      {"33 equal tags", [](ProjectPatch& p) { p.tags.assign(33, "t"); }, "project_metadata"},
      {"48-character tag", [](ProjectPatch& p) { p.tags = {repeat("\u00e9", 48)}; }, nullptr},
      {"49-character tag", [](ProjectPatch& p) { p.tags = {repeat("x", 49)}; }, "project_metadata"},
      {"note of 32,768 bytes", [](ProjectPatch& p) { p.note = repeat("x", 32768); }, nullptr},
      {"note of 32,769 bytes", [](ProjectPatch& p) { p.note = repeat("\u00e9", 16384) + "x"; }, "project_metadata"},
      {"arguments before name",
       [](ProjectPatch& p) {
         // The name is too long as well, so the code returned shows that the editor arguments are
         // checked first.
         p.name = repeat("x", 200);
         p.editorArguments = std::vector<std::string>{"-projectPath"};
       },
       "editor_arguments"},
      {"unknown editor before missing workspace", [](ProjectPatch& p) { p.editorId = "nope"; }, "editor_missing"},
      {"unknown collection first",
       [](ProjectPatch& p) {
         // Both ids are unknown; the error for the collection shows that it is looked up before
         // the editor.
         p.editorId = "nope";
         p.collectionId = "gone";
       },
       "collection_missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Read anew in each round, because the accepted cases before it have already raised the
    // revision of the shared store.
    uint64_t revision = library().revision;
    ProjectPatch p = patch();
    // Starts from a valid patch, so what the case changes is the only cause of a refusal.
    c.edit(p);
    auto done = workspace_patch_apply(*store_, id_, p);
    if (!c.code) {
      EXPECT_TRUE(done) << done.error().message;
      EXPECT_EQ(library().revision, revision + 1);
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code, c.code);
    if (std::string(c.code) == "project_name") {
      EXPECT_EQ(done.error().message, kNameError);
    }
    if (std::string(c.code) == "project_metadata") {
      EXPECT_EQ(done.error().message, kMetadataError);
    }
    // A refused patch must not save anything, not even the fields that were valid.
    EXPECT_EQ(library().revision, revision);
  }
  EXPECT_APP_ERROR(workspace_patch_apply(*store_, "other", patch()), "project_missing", "That workspace is no longer in the library.");
}

TEST_F(WorkspaceEditTest, AppliesAllSevenFields) {
  auto collection = collection_record_save(*store_, std::nullopt, "Avatars", "#aaBB00");
  ASSERT_TRUE(collection);
  ProjectPatch p = patch("  Shown  ");
  p.favorite = true;
  p.collectionId = *collection;
  // Tags are trimmed, empty ones dropped, duplicates merged and the rest sorted by byte value: "B"
  // comes before "a", and " b" and "b" become one.
  p.tags = {" b", "a", "b", "", "B"};
  p.note = "  kept as is ";
  // An empty list is a value of its own and must come back as an empty list, not as null.
  p.editorArguments = std::vector<std::string>{};
  size_t activity = library().activity.size();
  ASSERT_TRUE(workspace_patch_apply(*store_, id_, p));
  const ProjectRecord& r = record();
  EXPECT_EQ(r.name, "Shown");
  EXPECT_TRUE(r.favorite);
  EXPECT_EQ(r.collectionId, *collection);
  EXPECT_EQ(r.tags, (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ(r.note, "  kept as is ");
  EXPECT_EQ(r.editorArguments, std::vector<std::string>{});
  // Editing a workspace, unlike saving a collection, leaves no entry in the activity list.
  EXPECT_EQ(library().activity.size(), activity);

  // Empty name: the folder's; a missing collection takes it out; null arguments stay null.
  ASSERT_TRUE(workspace_patch_apply(*store_, id_, patch("   ")));
  EXPECT_EQ(record().name, "Folder");
  EXPECT_FALSE(record().collectionId);
  EXPECT_FALSE(record().editorArguments);
  EXPECT_FALSE(record().favorite);
}

TEST_F(WorkspaceEditTest, Collections) {
  auto first = collection_record_save(*store_, std::nullopt, "  Avatars ", "#a1B2c3");
  auto second = collection_record_save(*store_, std::nullopt, "Avatars", "#a1B2c3");
  ASSERT_TRUE(first && second);
  // Names need not be unique; the id alone tells collections apart.
  EXPECT_NE(*first, *second);
  Library saved = library();
  ASSERT_EQ(saved.collections.size(), 2u);
  EXPECT_EQ(saved.collections[0], (Collection{*first, "Avatars", "#a1B2c3"}));
  EXPECT_EQ(saved.activity[0].message, "Created the collection Avatars.");
  EXPECT_EQ(saved.activity[0].kind, "collection-save");
  EXPECT_FALSE(saved.activity[0].projectId);

  // With a known id the record is changed in place and the same id comes back, so workspaces that
  // refer to it keep their collection.
  EXPECT_EQ(collection_record_save(*store_, *first, "Renamed", "#000000").value(), *first);
  saved = library();
  EXPECT_EQ(saved.collections[0].name, "Renamed");
  EXPECT_EQ(saved.activity[0].message, "Updated the collection Renamed.");

  const std::string name_error = "Collection names must contain 1–80 characters without control characters.";
  // Here too the length is taken before trimming: a space and 80 letters make 81 characters and
  // are refused. A name of spaces alone trims to nothing.
  for (std::string name : {std::string("   "), " " + repeat("x", 80), std::string("a\nb"), std::string("a\u0085")})
    EXPECT_APP_ERROR(collection_record_save(*store_, std::nullopt, name, "#000000"), "collection_name", name_error);
  // The limit counts characters: 80 of these take 240 bytes and still pass.
  EXPECT_TRUE(collection_record_save(*store_, std::nullopt, repeat("\u4e00", 80), "#000000"));
  // A color is "#" and exactly six hexadecimal digits, with no trimming. The values fail by being
  // too short, lacking the "#", holding a "G", starting with a space and having seven digits.
  for (const char* color : {"#000", "0000000", "#00000G", " #00000", "#0000000"})
    EXPECT_APP_ERROR(collection_record_save(*store_, std::nullopt, "C", color), "collection_color", "Choose a valid collection color.");
  EXPECT_APP_ERROR(collection_record_save(*store_, std::string("gone"), "C", "#000000"), "collection_missing",
                   "That collection no longer exists. Open your library and select it again.");

  ProjectPatch p = patch();
  p.collectionId = *first;
  ASSERT_TRUE(workspace_patch_apply(*store_, id_, p));
  uint64_t revision = library().revision;
  ASSERT_TRUE(collection_record_remove(*store_, *first));
  saved = library();
  // Removing the collection and detaching its workspace are saved as one revision, so no saved
  // state has a workspace pointing to a removed collection.
  EXPECT_EQ(saved.revision, revision + 1);
  EXPECT_FALSE(saved.projects[0].collectionId);
  EXPECT_EQ(saved.projects[0].name, "Name");
  // The remaining collection moves up to the first place, so positions are not stable across a
  // removal, but ids are.
  EXPECT_EQ(saved.collections[0].id, *second);
  EXPECT_EQ(saved.activity[0].message, "Removed the collection Renamed. Its workspaces remain in Everything.");
  EXPECT_APP_ERROR(collection_record_remove(*store_, *first), "collection_missing", "That collection no longer exists.");
}
