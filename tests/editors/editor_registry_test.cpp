/*
 * Checks the registry that turns an executable and an entered version into a library record,
 * forgets records and picks one for a workspace. Registration normalises the version, resolves the
 * path, compares both with what the file reports and then adds or updates the record for that
 * file. The tests look at the stored library after each step, including its revision, which shows
 * whether a write took place. Matching works on a plain list of records and reading on JSON text,
 * so neither needs the store.
 */
#include <gtest/gtest.h>

#include "editor_support.hpp"
#include "editors/editor_registry.hpp"

using namespace quenlow;
using namespace quenlow::test;

namespace {

class EditorRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { store_ = *store_open(temp_.path() / "data"); }
  Library library() { return *library_load(*store_); }
  // Writes a PE file reporting the given version under folder/Editor and returns its path. An
  // empty version gives a file that merely exists, which is enough for matching.
  std::string unity(const std::string& folder, const std::u16string& reported) {
    return unity_pe_write(temp_.path() / folder / "Editor" / "Unity", reported).native();
  }

  TempDir temp_;
  std::shared_ptr<Store> store_;
};

}  // namespace

TEST_F(EditorRegistryTest, RegistersOnceAndUpdatesInPlace) {
  std::string path = unity("2022.3.22f1", u"2022.3.22f1 (887be4894c44)");
  // Stored as 2022.3.22f1. The revision is not entered; it comes from the brackets in what the
  // file reports.
  auto id = editor_installation_register(*store_, path, " 2022.03.022f01 ", editor_source::manual);
  ASSERT_TRUE(id) << id.error().message;
  Library first = library();
  ASSERT_EQ(first.editors.size(), 1u);
  EXPECT_EQ(first.editors[0], (Editor{*id, path, "2022.3.22f1", "manual", "887be4894c44"}));
  ASSERT_EQ(first.activity.size(), 1u);
  EXPECT_EQ(first.activity[0].kind, "editor-register");
  EXPECT_EQ(first.activity[0].message, "Added Unity 2022.3.22f1 to your editor shelf.");
  EXPECT_FALSE(first.activity[0].projectId);

  // The same file under another name, by discovery: same record, no new activity.
  std::filesystem::create_directory_symlink(temp_.path() / "2022.3.22f1", temp_.path() / "link");
  // The link resolves to the executable already registered, and records are told apart by resolved
  // path.
  auto again = editor_installation_register(*store_, (temp_.path() / "link/Editor/Unity").native(), "2022.3.22f1",
                                            editor_source::discovered);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *id);
  Library second = library();
  // The source stays manual: discovery does not take over a record that a user added.
  EXPECT_EQ(second.editors, first.editors);
  EXPECT_EQ(second.activity.size(), 1u);
  // The library is written once more even though the record did not change.
  EXPECT_EQ(second.revision, first.revision + 1);
}

TEST_F(EditorRegistryTest, VersionWithoutResourceReplacesVersionAndClearsRevision) {
  // An ELF file reports no version, so the entered one is taken as it is.
  std::string path = unity_elf_write(temp_.path() / "Editor" / "Unity").native();
  auto id = editor_installation_register(*store_, path, "2021.3.5f1", editor_source::discovered);
  ASSERT_TRUE(id);
  // Plants a revision by hand, since this file cannot supply one.
  library_update(*store_, [](Library& l) -> Result<void> {
    l.editors[0].revision = "aaaaaaaaaaaa";
    return {};
  }).value();
  auto again = editor_installation_register(*store_, path, "2022.3.22f1", editor_source::manual);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *id);
  // The new version replaces the old, and the revision goes with it because it belonged to the old
  // version. The source keeps its first value, here discovered, even on a manual registration.
  EXPECT_EQ(library().editors, (std::vector<Editor>{{*id, path, "2022.3.22f1", "discovered", std::nullopt}}));
}

TEST_F(EditorRegistryTest, RefusalsWriteNothing) {
  std::string reports_21 = unity("a", u"2022.3.21f1");
  std::string blender = unity_pe_write(temp_.path() / "b" / "Unity", u"2022.3.22f1", u"Blender").native();
  std::string wrong_name = unity_pe_write(temp_.path() / "c" / "Unity.exe", u"2022.3.22f1").native();
  std::filesystem::create_symlink(wrong_name, temp_.path() / "c" / "Unity");
  struct Case {
    std::string path, version;
    AppError error;
  };
  // Each case fails on one check, and together they show some of the order. "/nonexistent" with
  // version 2022.3 gives the version error, so the version is checked before the path is touched.
  // Versions must be complete and in lower case: 2022.3.22 lacks the ending and 2022.3.22F1 has a
  // capital.
  const Case cases[] = {
      {reports_21, "2022.3.22f1",
       {"editor_version_mismatch", "This executable reports Unity 2022.3.21f1, but 2022.3.22f1 was entered."}},
      {"/nonexistent", "2022.3", {"editor_version", "Enter the complete editor version, such as 2022.3.22f1."}},
      {reports_21, "2022.3.22", {"editor_version", "Enter the complete editor version, such as 2022.3.22f1."}},
      {reports_21, "2022.3.22F1", {"editor_version", "Enter the complete editor version, such as 2022.3.22f1."}},
      {reports_21, "", {"editor_version", "Enter the complete editor version, such as 2022.3.22f1."}},
      {temp_.path().native(), "2022.3.22f1", {"invalid_editor", "Choose the Unity editor executable, not a folder."}},
      {wrong_name, "2022.3.22f1", {"invalid_editor", "Choose the Unity editor executable."}},
      // A link named Unity whose target has another name.
      {(temp_.path() / "c" / "Unity").native(), "2022.3.22f1", {"invalid_editor", "Choose the Unity editor executable."}},
      {blender, "2022.3.22f1", {"editor_product", "This executable identifies itself as a different product."}},
      {"/nonexistent/Unity", "2022.3.22f1",
       {"filesystem", "Could not locate editor /nonexistent/Unity: No such file or directory (os error 2)"}},
  };
  for (const Case& c : cases) {
    auto got = editor_installation_register(*store_, c.path, c.version, editor_source::manual);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error(), c.error) << c.path;
  }
  Library after = library();
  EXPECT_TRUE(after.editors.empty());
  // Still 0, so none of the refusals wrote to the library, not even an unchanged copy.
  EXPECT_EQ(after.revision, 0u);
}

TEST_F(EditorRegistryTest, ForgetClearsWorkspacesAndAcceptsUnknownIds) {
  std::string path = unity("x", u"2022.3.22f1");
  std::string id = *editor_installation_register(*store_, path, "2022.3.22f1", editor_source::manual);
  library_update(*store_, [&](Library& l) -> Result<void> {
    // Only p1 uses the editor to be forgotten; p2 shows that other choices are left alone.
    l.projects.push_back({.id = "p1", .path = "/w/1", .name = "One", .editorId = id});
    l.projects.push_back({.id = "p2", .path = "/w/2", .name = "Two", .editorId = "other"});
    return {};
  }).value();
  Library before = library();
  ASSERT_TRUE(editor_installation_forget(*store_, id));
  Library after = library();
  EXPECT_TRUE(after.editors.empty());
  EXPECT_FALSE(after.projects[0].editorId);
  // The expected record is the old one with just the editor cleared, so a change to another field
  // would show up.
  ProjectRecord untouched = before.projects[0];
  untouched.editorId.reset();
  EXPECT_EQ(after.projects[0], untouched);
  EXPECT_EQ(after.projects[1], before.projects[1]);
  EXPECT_EQ(after.activity.size(), before.activity.size());

  ASSERT_TRUE(editor_installation_forget(*store_, "no-such-id"));
  // An unknown id succeeds and still counts as a write.
  EXPECT_EQ(library().revision, after.revision + 1);
}

TEST_F(EditorRegistryTest, MatchingPrefersConfirmedRevisionsAndExistingFiles) {
  // The files report no version: matching goes by the records and by whether their file exists.
  std::string a = unity("a", u"");
  std::string b = unity("b", u"");
  std::string c = unity("c", u"");
  // The order is deliberate. "gone" stands first but has no file, and "folder" has the right
  // revision but names a directory, so neither may win. "confirmed" comes after "plain" and must
  // still beat it when its revision is asked for.
  std::vector<Editor> editors = {
      {"gone", "/nonexistent/Unity", "2022.3.22f1", "manual", std::nullopt},
      {"plain", a, "2022.3.22f1", "manual", std::nullopt},
      {"zero", b, "2022.3.22f1", "manual", "000000000000"},
      {"confirmed", c, "2022.3.22f1", "manual", "887be4894c44"},
      {"folder", temp_.path().native(), "2022.3.22f1", "manual", "887be4894c44"},
      {"f2", c, "2022.3.22f2", "manual", std::nullopt},
  };
  // Gives the id of the chosen record, or "none" for a null result, so the checks read as plain
  // text.
  auto id = [&](std::string_view version, std::optional<std::string_view> revision) -> std::string {
    const Editor* found = editor_matching_find(editors, version, revision);
    return found ? found->id : "none";
  };
  // Revisions are compared without regard to case.
  EXPECT_EQ(id("2022.3.22f1", "887BE4894C44"), "confirmed");
  EXPECT_EQ(id("2022.3.22f1", std::nullopt), "plain");
  // No record has this revision, so the one with no revision is taken; "zero" and "confirmed" are
  // known to differ and are passed over.
  EXPECT_EQ(id("2022.3.22f1", "111111111111"), "plain");
  EXPECT_EQ(id("2022.3.22f2", std::nullopt), "f2");
  EXPECT_EQ(id("2022.3.22f3", std::nullopt), "none");
  // The only record of a version with another revision is never chosen.
  std::vector<Editor> only_zero = {editors[2]};
  EXPECT_EQ(editor_matching_find(only_zero, "2022.3.22f1", "887be4894c44"), nullptr);
}

TEST(EditorRecord, ReadForms) {
  // A record may also be an array of its fields in order, and the revision at the end may be left
  // out.
  auto array = editor_read(R"(["i","/p/Unity","2022.3.22f1","manual"])");
  ASSERT_TRUE(array);
  EXPECT_FALSE(array->revision);
  // Unknown keys are ignored and the source may be any text.
  auto object = editor_read(R"({"id":"i","path":"/p","version":"v","source":"x","extra":1})");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->source, "x");
  // Refused in turn: a missing source, a key given twice, an array with too few elements and one
  // with too many.
  EXPECT_FALSE(editor_read(R"({"id":"i","path":"/p","version":"v"})"));
  EXPECT_FALSE(editor_read(R"({"id":"i","id":"j","path":"/p","version":"v","source":"m"})"));
  EXPECT_FALSE(editor_read(R"(["i","/p","v"])"));
  EXPECT_FALSE(editor_read(R"(["i","/p","v","m",null,1])"));
  Editor editor{"i", "/p", "v", "manual", std::nullopt};
  // Direct writing keeps the fields in record order with revision last, while going through a JSON
  // value sorts the keys.
  EXPECT_EQ(editor_serialize_compact(editor), R"({"id":"i","path":"/p","version":"v","source":"manual","revision":null})");
  EXPECT_EQ(json::value_compact(editor_serialize_value(editor)),
            R"({"id":"i","path":"/p","revision":null,"source":"manual","version":"v"})");
}
