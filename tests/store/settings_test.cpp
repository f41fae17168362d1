/*
 * Tests the rules for preferences and the commands that change settings, onboarding, activity and
 * the list of workspaces. The first two tests work on plain values, through preferences_check and
 * the JSON reader. The command tests open a store in a temporary folder, run a command and load
 * the library again to see what was kept. They compare revisions to tell which commands wrote: an
 * accepted command raises the revision by one, a refused one leaves it alone.
 */
#include <gtest/gtest.h>

#include "store/settings.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using quenlow::test::TempDir;

namespace {

// Keeps the defaults and sets both folders to absolute paths. The result passes preferences_check
// as it stands, so a test can break one field and put the error down to that edit.
Preferences valid_preferences() {
  Preferences p;
  p.projectDirectory = "/home/me/Projects";
  p.backupDirectory = "/home/me/Backups";
  return p;
}

}  // namespace

TEST(PreferencesTest, ChecksInOrder) {
  // An empty code means the edited value must pass. Boundaries come in pairs: a radius of 24
  // passes and 25 fails. "1a2b3c7" has the seven characters of a valid colour but no leading #, so
  // length alone is not enough.
  struct Case {
    std::function<void(Preferences&)> edit;
    std::string code;
  } cases[] = {
      {[](Preferences&) {}, ""},
      {[](Preferences& p) { p.accentColor = "#1a2B3c"; }, ""},
      {[](Preferences& p) { p.cornerRadius = 24; }, ""},
      {[](Preferences& p) { p.accentColor = "#1a2b3"; }, "appearance"},
      {[](Preferences& p) { p.accentColor = "1a2b3c7"; }, "appearance"},
      {[](Preferences& p) { p.accentColor = "#1a2b3g"; }, "appearance"},
      {[](Preferences& p) { p.cornerRadius = 25; }, "appearance"},
      {[](Preferences& p) { p.projectDirectory = "   "; }, "invalid_directory"},
      {[](Preferences& p) { p.projectDirectory = "Projects"; }, "invalid_directory"},
      {[](Preferences& p) { p.backupDirectory = " /home/me"; }, "invalid_directory"},
      {[](Preferences& p) { p.language = "EN"; }, "language"},
      {[](Preferences& p) { p.backupCompression = "Fast"; }, "compression"},
      {[](Preferences& p) { p.backupCompression = "zip"; }, "compression"},
      {[](Preferences& p) { p.defaultEditorArguments = {"-projectPath", "x"}; }, "editor_arguments"},
      {[](Preferences& p) { p.defaultEditorArguments = {"-logFile"}; }, "editor_log_argument"},
      {[](Preferences& p) { p.defaultEditorArguments = {"-logFile", "-"}; }, ""},
      // Release addresses come first, then appearance before folders.
      {[](Preferences& p) { p.updates.stableFeed = "http://x.test/feed"; p.accentColor = "bad"; }, "update_url"},
      {[](Preferences& p) { p.accentColor = "bad"; p.language = "fr"; }, "appearance"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Preferences p = valid_preferences();
    // Each edit works on its own fresh copy, so a broken field cannot carry over into the next
    // case.
    cases[i].edit(p);
    auto r = preferences_check(p);
    EXPECT_EQ(r ? std::string() : r.error().code, cases[i].code) << "case " << i;
  }
}

TEST(PreferencesTest, ReaderRules) {
  // Preferences can be read from an object or from an array of values in order. Both empty forms
  // give the same defaults.
  auto a = json::from_json<Preferences>("{}");
  auto b = json::from_json<Preferences>("[]");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(json::to_json_compact(*a), json::to_json_compact(*b));
  EXPECT_TRUE(json::to_json_compact(*a).starts_with("{\"libraryDisplay\":{\"view\":\"grid\",\"sort\":\"recent\",\"pinsFirst\":true},\"design\":\"Orbit\""));
  // Null is accepted for this member, while a null accentColor is refused below.
  EXPECT_TRUE(json::from_json<Preferences>("{\"theme\":{\"dark\":null}}"));
  for (const char* bad : {"{\"theme\":\"Dark\"}", "{\"theme\":{\"dark\":1}}", "{\"cornerRadius\":300}", "{\"cornerRadius\":16.0}",
                          "{\"accentColor\":null}", "{\"updates\":{\"x\":1}}", "[{},\"Orbit\",\"system\",false,false,\"\",16,\"en\",\"a\",\"b\",[],false,\"fast\",false,true,true,{},1]"})
    EXPECT_FALSE(json::from_json<Preferences>(bad)) << bad;
  // Reading is looser than checking: a radius of 100 is read although preferences_check stops at
  // 24, and an unknown member is passed over.
  auto radius = json::from_json<Preferences>("{\"cornerRadius\":100,\"language\":\"fr\",\"unknown\":[1]}");
  ASSERT_TRUE(radius);
  EXPECT_EQ(radius->cornerRadius, 100);
  EXPECT_EQ(radius->language, "fr");
}

TEST(SettingsCommandsTest, OnboardingFlowAndDraftLimit) {
  TempDir dir;
  auto store = store_open(dir.path() / "data");
  ASSERT_TRUE(store);
  Store& s = **store;
  Preferences draft = valid_preferences();
  draft.cornerRadius = 200;  // drafts are not checked
  ASSERT_TRUE(onboarding_save(s, draft));
  EXPECT_EQ(library_load(s)->onboarding.draft->cornerRadius, 200);

  // Exactly 131,072 bytes of compact JSON pass; one more fails and the revision stays.
  Preferences big = valid_preferences();
  // The letter x needs no escape in JSON, so each one added makes the text exactly one byte
  // longer. If the base were 600 bytes, 130,472 letters would bring it to 131,072.
  std::size_t base = json::to_json_compact(big).size();
  big.projectDirectory += std::string(kSetupDraftLimit - base, 'x');
  ASSERT_EQ(json::to_json_compact(big).size(), kSetupDraftLimit);
  ASSERT_TRUE(onboarding_save(s, big));
  // Taken after the accepted save, so an equal revision later shows that the refused one wrote
  // nothing.
  uint64_t revision = library_load(s)->revision;
  big.projectDirectory += "x";
  auto refused = onboarding_save(s, big);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "setup_draft");
  EXPECT_EQ(refused.error().message, "This setup draft is too large.");
  EXPECT_EQ(library_load(s)->revision, revision);

  // This draft still has the radius of 200 that onboarding_save let through; finishing applies the
  // checks that saving a draft skips.
  EXPECT_EQ(onboarding_finish(s, draft).error().code, "appearance");
  ASSERT_TRUE(onboarding_finish(s, valid_preferences()));
  auto library = *library_load(s);
  std::string completed = *library.onboarding.completedAt;
  EXPECT_FALSE(library.onboarding.draft);
  ASSERT_EQ(library.activity.size(), 1u);
  EXPECT_EQ(library.activity[0].kind, "setup-complete");
  EXPECT_EQ(library.activity[0].message, "Made Quenlow your own.");
  // Once onboarding is complete, finishing again and saving a draft both succeed, but they keep
  // the first completion time, store no draft and add no activity.
  ASSERT_TRUE(onboarding_finish(s, valid_preferences()));
  ASSERT_TRUE(onboarding_save(s, valid_preferences()));
  library = *library_load(s);
  EXPECT_EQ(*library.onboarding.completedAt, completed);
  EXPECT_FALSE(library.onboarding.draft);
  EXPECT_EQ(library.activity.size(), 1u);
  // Three writes since the revision was taken: two finishes and the late draft save. The refused
  // save and the refused finish do not count.
  EXPECT_EQ(library.revision, revision + 3);
}

TEST(SettingsCommandsTest, DisplayPreferencesActivityAndForget) {
  TempDir dir;
  auto store = store_open(dir.path() / "data");
  ASSERT_TRUE(store);
  Store& s = **store;
  ASSERT_TRUE(library_display_save(s, LibraryDisplay{LibraryView::list, LibrarySort::health, false}));
  EXPECT_EQ(library_load(s)->preferences.libraryDisplay.sort, LibrarySort::health);
  // Saving preferences replaces the whole set, display settings included, so the sort saved above
  // falls back to the default in the new value.
  ASSERT_TRUE(preferences_save(s, valid_preferences()));
  EXPECT_EQ(library_load(s)->preferences.libraryDisplay.sort, LibrarySort::recent);

  ASSERT_TRUE(library_update(s, [](Library& library) -> Result<void> {
    ProjectRecord project;
    project.id = "p1";
    project.name = "Avatar";
    project.path = "/w/a";
    library.projects.push_back(project);
    return {};
  }));
  // Ids are compared with their case, so "P1" does not find "p1".
  auto missing = library_workspace_forget(s, "P1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "project_missing");
  EXPECT_EQ(missing.error().message, "That workspace is no longer in the library.");
  uint64_t revision = library_load(s)->revision;
  ASSERT_TRUE(library_workspace_forget(s, "p1"));
  auto library = *library_load(s);
  EXPECT_TRUE(library.projects.empty());
  EXPECT_EQ(library.revision, revision + 1);
  EXPECT_EQ(library.activity[0].kind, "project-forget");
  EXPECT_EQ(library.activity[0].message, "Removed Avatar from your library. Its files were kept.");
  // The entry keeps the id of a project that is no longer in the library.
  EXPECT_EQ(library.activity[0].projectId, "p1");
  EXPECT_EQ(library_workspace_forget(s, "p1").error().code, "project_missing");

  ASSERT_TRUE(library_activity_clear(s));
  ASSERT_TRUE(library_activity_clear(s));
  library = *library_load(s);
  EXPECT_TRUE(library.activity.empty());
  // One forget and two clears. Clearing an empty list still writes a revision, while the refused
  // forget does not.
  EXPECT_EQ(library.revision, revision + 3);
}
