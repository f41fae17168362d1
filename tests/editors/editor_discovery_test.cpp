/*
 * Checks how editors are found on disk: in the Hub's standard folder, in folders named by Hub
 * settings and in roots given by the caller. Usable installations end up both in the result and in
 * the library, and the others become warnings whose order is checked too. The fixture keeps the
 * store and a sandboxed home in one temporary folder, so tests lay out files first and then
 * discover. The plain TEST cases cover the hint parser and the path helpers without a store.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>


#include "editor_support.hpp"
#include "editors/editor_discovery.hpp"

using namespace quenlow;
using namespace quenlow::test;

namespace {

class EditorDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { store_ = *store_open(temp_.path() / "data"); }
  Library library() { return *library_load(*store_); }
  // Turns a failed search into a test failure and an empty result, so the caller can go on without
  // checking. RootLimit calls the function directly because it needs the error itself.
  EditorDiscovery discover(const std::vector<std::string>& roots) {
    auto got = editor_installations_discover(*store_, roots);
    EXPECT_TRUE(got) << got.error().message;
    return got ? *got : EditorDiscovery{};
  }

  TempDir temp_;
  SandboxHome sandbox_{temp_.path()};
  std::shared_ptr<Store> store_;
};

std::vector<std::string> versions(const EditorDiscovery& d) {
  std::vector<std::string> out;
  for (const Editor& e : d.found) out.push_back(e.version);
  return out;
}

}  // namespace

TEST_F(EditorDiscoveryTest, NothingToFind) {
  EditorDiscovery d = discover({});
  EXPECT_TRUE(d.found.empty());
  EXPECT_TRUE(d.warnings.empty());
  // A search that finds nothing leaves the library unwritten, at revision 0.
  EXPECT_EQ(library().revision, 0u);
}

TEST_F(EditorDiscoveryTest, RootLimit) {
  std::vector<std::string> roots(257, "/nonexistent");
  auto refused = editor_installations_discover(*store_, roots);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), error_new("editor_roots", "Choose at most 256 editor folders at once."));
  // 256 roots pass, and a root that does not exist is no error.
  roots.pop_back();
  EXPECT_TRUE(editor_installations_discover(*store_, roots));
}

TEST_F(EditorDiscoveryTest, HubFolderAndUserFolders) {
  // The standard Hub folder: an ELF editor named after its version folder,
  // and a PE stand-in that reports its own version and revision.
  unity_elf_write(sandbox_.hub_editors() / "2022.3.22f1" / "Editor" / "Unity");
  unity_pe_write(sandbox_.hub_editors() / "2021.3.5f1" / "Editor" / "Unity", u"2021.3.5f1 (0123456789ab)");
  // No folder name here holds a version and the ELF file reports none, so this one ends as a
  // warning.
  unity_elf_write(sandbox_.hub_editors() / "mystery" / "Editor" / "Unity");
  unity_pe_write(sandbox_.hub_editors() / "2020.3.1f1" / "Editor" / "Unity", u"2020.3.1f1", u"Blender");
  // A user folder that is an installation, one named directly, one relative.
  auto own = temp_.path() / "own" / "6000.0.1f1";
  unity_elf_write(own / "Editor" / "Unity");
  auto direct = unity_elf_write(temp_.path() / "direct" / "2019.4.40f1" / "Unity");

  // own is given twice, the second time with a trailing slash, and must be found once. direct
  // names the executable instead of a folder. The last two are not absolute and are skipped with a
  // warning each.
  EditorDiscovery d = discover({own.native(), own.native() + "/", direct.native(), "Editors/Unity", ""});
  // Found map in path order: the two Hub installs, then own, then direct.
  std::vector<std::string> expected = {"2021.3.5f1", "2022.3.22f1", "6000.0.1f1", "2019.4.40f1"};
  std::vector<std::string> got = versions(d);
  // Both lists are sorted, so this compares which versions were found and not their order.
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  for (const Editor& e : d.found) {
    EXPECT_EQ(e.source, "discovered");
    // Only the PE file that was accepted carries a revision; for the ELF editors the version comes
    // from the folder name and the revision stays empty.
    EXPECT_EQ(e.revision, e.version == "2021.3.5f1" ? std::optional<std::string>("0123456789ab") : std::nullopt);
  }
  // Locations in path order: the empty text, the absolute ones, then the
  // relative one (a root sorts before a name).
  std::string mystery = (sandbox_.hub_editors() / "mystery" / "Editor" / "Unity").native();
  std::vector<std::string> warnings = {
      "Skipped relative editor folder: ",
      "This executable identifies itself as a different product.",
      "Could not detect the version of " + mystery + ". Add it manually with its full version.",
      "Skipped relative editor folder: Editors/Unity",
  };
  EXPECT_EQ(d.warnings, warnings);
  // The four found editors are stored; the two that only gave warnings are not.
  EXPECT_EQ(library().editors.size(), 4u);

  // Again: the same records, updated in place; no new activity.
  size_t activity = library().activity.size();
  EditorDiscovery again = discover({own.native(), direct.native()});
  EXPECT_EQ(again.found.size(), 4u);
  EXPECT_EQ(library().editors.size(), 4u);
  EXPECT_EQ(library().activity.size(), activity);
}

TEST_F(EditorDiscoveryTest, HubSettingsHints) {
  auto secondary = temp_.path() / "secondary";
  unity_elf_write(secondary / "2022.3.10f1" / "Editor" / "Unity");
  auto named = unity_elf_write(temp_.path() / "named" / "2023.1.0b1" / "Editor" / "Unity");
  // This settings file is a bare JSON string naming a folder of installations, while editors.json
  // below names an executable inside a "location" array.
  write_file(sandbox_.hub_config() / "secondaryInstallPath.json", "\"" + secondary.native() + "\"");
  write_file(sandbox_.hub_config() / "editors.json",
             R"({"2023.1.0b1":{"version":"2023.1.0b1","location":[")" + named.native() + R"("],"manual":true}})");
  // Broken JSON costs one warning for its own file; the hints of the other two are still used.
  write_file(sandbox_.hub_config() / "editors-v2.json", "{ not json");

  EditorDiscovery d = discover({});
  std::vector<std::string> got = versions(d);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"2022.3.10f1", "2023.1.0b1"}));
  ASSERT_EQ(d.warnings.size(), 1u) << ::testing::PrintToString(d.warnings);
  std::string prefix = (sandbox_.hub_config() / "editors-v2.json").native() + ": Could not read Hub location hints: ";
  // The parser's own message follows the prefix. Only its position part is checked, so its wording
  // may change.
  EXPECT_TRUE(d.warnings[0].starts_with(prefix)) << d.warnings[0];
  EXPECT_NE(d.warnings[0].find("line 1 column"), std::string::npos) << d.warnings[0];
}

TEST_F(EditorDiscoveryTest, XdgConfigHomeAndOversizedSettings) {
  auto config = temp_.path() / "xdg";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // With XDG_CONFIG_HOME set, the Hub settings are looked for below it instead of the sandbox's
  // usual config folder.
  auto file = config / "UnityHub" / "editors.json";
  std::filesystem::create_directories(file.parent_path());
  {
    // One byte over the limit. The file would be no valid JSON either, so the warning shows that
    // the size is checked before parsing.
    std::string big(kHubSettingsLimit + 1, ' ');
    write_file(file, big);
  }
  EditorDiscovery d = discover({});
  EXPECT_EQ(d.warnings, (std::vector<std::string>{file.native() + ": Hub settings exceed the 16 MB limit."}));
}

// Walks JSON samples through the hint parser. Expected paths are in sorted order without
// duplicates: ["/b","/a","/a"] gives /a and /b.
TEST(HubHints, WalkRules) {
  struct Case {
    std::string label, json;
    std::vector<std::string> paths;
  };
  std::string deep = R"("/deep")";
  // Each pass wraps the text in one more array.
  for (int i = 0; i < 12; ++i) deep = "[" + deep + "]";  // the string at depth 12
  std::string too_deep = "[" + deep + "]";
  // Strings count at the top level, in arrays there, and under a path key or arrays below it. An
  // object starts afresh: within "location", the string under "z" is dropped although its parent
  // was a path key, and the one under "path" is kept. Empty strings and strings with a NUL are
  // dropped.
  const Case cases[] = {
      {"bare string", R"("/a")", {"/a"}},
      {"array of strings", R"(["/b","/a","/a"])", {"/a", "/b"}},
      {"path keys any case", R"({"InstallPath":"/i","EDITORPATH":"/e","secondaryInstallPath":"/s","Path":"/p","x":"/no"})",
       {"/e", "/i", "/p", "/s"}},
      {"arrays below a path key", R"({"location":["/l1",["/l2"],{"z":"/no","path":"/l3"}]})", {"/l1", "/l2", "/l3"}},
      {"strings elsewhere ignored", R"({"a":{"b":["/x"]},"c":"/y"})", {}},
      {"empty and nul", R"(["","/ok","/n\u0000ul"])", {"/ok"}},
      {"numbers and null", R"([1,true,null,{"path":2}])", {}},
      {"depth 12", deep, {"/deep"}},
      {"depth 13", too_deep, {}},
  };
  for (const Case& c : cases) {
    auto got = hub_hint_parse(c.json);
    ASSERT_TRUE(got) << c.label << ": " << got.error();
    EXPECT_EQ(*got, c.paths) << c.label;
  }
  // A second value after the first makes the whole text invalid, as does a string that is not
  // UTF-8.
  EXPECT_FALSE(hub_hint_parse("[1] 2"));
  EXPECT_FALSE(hub_hint_parse("\"\xff\""));

  // Member and text limits: 2,000 elements of an array; 2,000 texts.
  std::string many = "[";
  // Starting at 10000 keeps five digits in each name, so text order equals number order and the
  // 2,000th path is /p11999.
  for (int i = 0; i < 2500; ++i) many += (i ? ",\"/p" : "\"/p") + std::to_string(10000 + i) + "\"";
  many += "]";
  auto limited = hub_hint_parse(many);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->size(), 2000u);
  EXPECT_EQ(limited->back(), "/p11999");
}

TEST(DiscoveryPaths, OrderAndFolderNames) {
  PathOrder less;
  // Repeated or trailing slashes and "." parts do not make a path different, but letter case does.
  EXPECT_TRUE(path_same("/a/b/", "/a//b"));
  EXPECT_TRUE(path_same("/a/./b", "/a/b"));
  EXPECT_FALSE(path_same("/a/B", "/a/b"));
  EXPECT_TRUE(less("/a/b", "/a/b/c"));
  EXPECT_TRUE(less("/a/b/c", "/a/bc"));  // by component, not by text
  EXPECT_TRUE(less("", "x"));

  // Names are tried from the end of the path, the file name included, and five are looked at. In
  // the next case Unity, d, c, b and a use them up before the version is reached; without a, the
  // version is the fifth.
  EXPECT_EQ(unity_version_from_folder_names("/x/Hub/Editor/2022.3.22f1/Editor/Unity"), "2022.3.22f1");
  EXPECT_EQ(unity_version_from_folder_names("/2022.3.22f1/a/b/c/d/Unity"), std::nullopt);  // sixth name
  EXPECT_EQ(unity_version_from_folder_names("/2022.3.22f1/b/c/d/Unity"), "2022.3.22f1");
  EXPECT_EQ(unity_version_from_folder_names("Unity"), std::nullopt);
}

TEST_F(EditorDiscoveryTest, ListingLimitAndUnreadableFolder) {
  // 2,500 links to an installation without a detectable version: each entry
  // examined gives a warning, and only the first 2,000 are examined.
  auto crowd = temp_.path() / "crowd";
  auto installation = unity_elf_write(temp_.path() / "nameless" / "Unity").parent_path();
  std::filesystem::create_directories(crowd);
  // Links keep this cheap: one installation appears under 2,500 names.
  for (int i = 0; i < 2500; ++i) std::filesystem::create_directory_symlink(installation, crowd / ("n" + std::to_string(i)));
  std::vector<std::string> expected;
  // Which 2,000 entries are examined depends on the order in which the system lists the folder, so
  // the expected warnings are built by listing it the same way.
  for (const auto& entry : std::filesystem::directory_iterator(crowd)) {
    if (expected.size() == 2000) break;
    expected.push_back("Could not detect the version of " + (entry.path() / "Unity").native() +
                       ". Add it manually with its full version.");
  }
  EditorDiscovery d = discover({crowd.native()});
  EXPECT_TRUE(d.found.empty());
  EXPECT_EQ(d.warnings, expected);

  // Root may read a folder whatever its mode, so the refusal can only be provoked as another user.
  if (::geteuid() != 0) {
    auto locked = temp_.path() / "locked";
    std::filesystem::create_directories(locked);
    ::chmod(locked.c_str(), 0);
    EditorDiscovery denied = discover({locked.native()});
    EXPECT_EQ(denied.warnings,
              (std::vector<std::string>{"Could not inspect " + locked.native() + ": Permission denied (os error 13)"}));
  }
}
