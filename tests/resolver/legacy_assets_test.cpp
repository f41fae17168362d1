// Legacy assets found by path, by .meta GUID and as embedded packages, the
// fingerprint over workspace paths, and how a review uses both.
#include <gtest/gtest.h>

#include <cstdio>

#include "resolver/legacy_assets.hpp"
#include "resolver/review_fixture.hpp"
#include "resolver/review_plan_build.hpp"
#include "support/app_error.hpp"
#include "support/crash_loop.hpp"

namespace quenlow {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// 32 hex digits in mixed case. One .meta file below holds the same digits with the case of each
// half swapped, so a match must ignore case.
constexpr const char* kGuid = "0123456789abcdef0123456789ABCDEF";

// Both objects map a declared path to its GUID. The values are passed on as they are, so a test
// can also declare null, blank or malformed ones.
Candidate with_legacy(const std::string& name, json::Value files, json::Value folders) {
  Candidate candidate{.sourceName = "Test source"};
  candidate.manifest.name = name;
  candidate.manifest.version = "1.0.0";
  for (auto& [key, value] : files.items()) candidate.manifest.legacyFiles[key] = value;
  for (auto& [key, value] : folders.items()) candidate.manifest.legacyFolders[key] = value;
  return candidate;
}

class Legacy : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(ws_ / "Assets"); }
  // Looks for the legacy assets of a selection with a single package, whose name also appears in
  // the messages.
  Result<std::vector<std::string>> find(json::Value files, json::Value folders, const std::string& name = "com.pkg") {
    return legacy_assets_find(ws_, {{name, with_legacy(name, std::move(files), std::move(folders))}});
  }

  test::TempDir dir_;
  // Built from dir_, which therefore has to be declared before it.
  fs::path ws_ = dir_.path() / "ws";
};

TEST_F(Legacy, FoundByPathAndByGuid) {
  EXPECT_EQ(legacy_assets_find(ws_, {}).value(), std::vector<std::string>{});

  write_file(ws_ / "Assets" / "OldSdk" / "a.cs", "a");
  write_file(ws_ / "Assets" / "OldSdk.meta", "guid: 11111111111111111111111111111111\n");
  write_file(ws_ / "Assets" / "Moved" / "Renamed" / "b.cs", "b");
  // The GUID stands on the second line and the lines end in CRLF, so the reader has to cope with
  // both.
  write_file(ws_ / "Assets" / "Moved" / "Renamed.meta", "fileFormatVersion: 2\r\nguid: 0123456789ABCDEF0123456789abcdef\r\n");
  write_file(ws_ / "Assets" / "Declared.meta", "guid: 22222222222222222222222222222222\n");
  write_file(ws_ / "Assets" / "Declared" / "c.cs", "c");

  // Four kinds of declaration: backslashes with a null GUID, a path that does not exist, a blank
  // GUID that counts as none, and a GUID that now belongs to another folder. The missing path is
  // skipped without an error.
  auto found = find({{"Assets\\OldSdk\\a.cs", nullptr}, {"Assets/Gone.cs", ""}},
                    {{"Assets/OldSdk", "  "}, {"Assets/Declared", kGuid}});
  ASSERT_TRUE(found) << found.error().message;
  // The folder and its .meta; the file inside it goes with the folder. The
  // GUID finds the moved folder, not the declared path.
  EXPECT_EQ(*found, (std::vector<std::string>{"Assets/Moved/Renamed", "Assets/Moved/Renamed.meta", "Assets/OldSdk",
                                              "Assets/OldSdk.meta"}));
}

TEST_F(Legacy, DeclarationsOutsideTheRulesAreRefused) {
  const std::string folder_rule =
      "A legacy package removal must name an unselected package folder, not a manifest, active package or nested path.";
  struct Case {
    json::Value files, folders;
    const char* code;
    std::string message;
  };
  // None of these paths exists in the workspace, so each refusal comes from the declaration
  // itself. "assets/x.cs" shows that case matters in the folder name. The 31 letters with a "g"
  // have the right length but a character that is no hex digit. "Packages/com.pkg" names the very
  // package that is selected.
  const std::vector<Case> cases = {
      {{{"Assets", ""}}, json::Value::object(), "legacy_asset", "com.pkg declares a legacy removal outside an Assets subfolder."},
      {{{"assets/x.cs", ""}}, json::Value::object(), "legacy_asset", "com.pkg declares a legacy removal outside an Assets subfolder."},
      {{{"ProjectSettings/x.asset", ""}}, json::Value::object(), "legacy_asset", "com.pkg declares a legacy removal outside an Assets subfolder."},
      {{{"Assets/x.cs", "abc"}}, json::Value::object(), "legacy_guid", "com.pkg declares an invalid legacy asset GUID."},
      {{{"Assets/x.cs", std::string(31, 'a') + "g"}}, json::Value::object(), "legacy_guid", "com.pkg declares an invalid legacy asset GUID."},
      {{{"Packages/com.old", ""}}, json::Value::object(), "legacy_package_folder", folder_rule},
      {json::Value::object(), {{"Packages/com.pkg", ""}}, "legacy_package_folder", folder_rule},
      {json::Value::object(), {{"Packages/com.old/Editor", ""}}, "legacy_package_folder", folder_rule},
      {json::Value::object(), {{"Packages/manifest.json", ""}}, "legacy_package_folder", folder_rule},
      {json::Value::object(), {{"Packages/com.old", kGuid}}, "legacy_package_folder", folder_rule},
      {{{"Assets/../x", ""}}, json::Value::object(), "unsafe_path", "Unsafe path component in Assets/../x"},
  };
  for (const auto& c : cases) EXPECT_APP_ERROR(find(c.files, c.folders), c.code, c.message);
}

TEST_F(Legacy, EmbeddedPackagesMustNameThemselves) {
  EXPECT_EQ(find({}, {{"Packages/com.old", ""}}).value(), std::vector<std::string>{});  // missing: skipped
  // The folder exists but its manifest names another package, so it is refused. A missing folder,
  // as above, is just skipped.
  write_file(ws_ / "Packages" / "com.old" / "package.json", R"({"name":"com.other"})");
  EXPECT_APP_ERROR(find({}, {{"Packages/com.old", ""}}), "legacy_package_folder",
                   "The legacy package folder does not contain a matching package manifest. Its files were kept.");
  write_file(ws_ / "Packages" / "com.old" / "package.json", R"({"name":"com.old"})");
  EXPECT_EQ(find({}, {{"Packages/com.old", ""}}).value(), std::vector<std::string>{"Packages/com.old"});
}

TEST_F(Legacy, MetaFilesAreReadUpToTheLimit) {
  std::string meta = "guid: " + std::string(kGuid) + "\n";
  // Pads the file with blanks to exactly the limit, which must still be read. The GUID is at the
  // start, so it stays findable.
  meta.resize(kLegacyMetaBytesMax, ' ');
  write_file(ws_ / "Assets" / "Big.meta", meta);
  write_file(ws_ / "Assets" / "Big", "x");
  // The declared path does not exist. The asset is found through the .meta file that holds its
  // GUID, and both are listed.
  EXPECT_EQ(find({{"Assets/Any", kGuid}}, {}).value(), (std::vector<std::string>{"Assets/Big", "Assets/Big.meta"}));
  // One byte more fails the whole search, even though the GUID could still be read from the
  // beginning.
  write_file(ws_ / "Assets" / "Big.meta", meta + " ");
  EXPECT_APP_ERROR(find({{"Assets/Any", kGuid}}, {}), "legacy_scan",
                   "An asset metadata file exceeds the 1 MB review limit. No partial removal plan was created.");
}

TEST_F(Legacy, GuidWalkStopsPastTheEntryLimit) {
  // The Assets folder counts as the first entry.
  // Many small files: in memory-backed storage where there is one.
  test::TempDir big(test::crash_loop_folder());
  const fs::path ws = big.path() / "ws";
  fs::create_directories(ws / "Assets" / "many");
  // Assets and "many" are two entries, so the files fill up the rest: with a limit of 200,000 that
  // makes 199,998 of them.
  for (std::size_t i = 0; i < kLegacyWalkEntriesMax - 2; ++i) {
    std::FILE* file = std::fopen((ws / "Assets" / "many" / std::to_string(i)).c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }
  // The GUID makes the search walk the Assets folder. No file here carries it, so the walk cannot
  // end on a match.
  const std::map<std::string, Candidate> selection{{"com.pkg", with_legacy("com.pkg", {{"Assets/Any", kGuid}}, {})}};
  auto at_limit = legacy_assets_find(ws, selection);
  EXPECT_TRUE(at_limit) << at_limit.error().message;
  // This is entry 200,001, the first past the limit.
  test::write_file(ws / "Assets" / "one-more", "");
  EXPECT_APP_ERROR(legacy_assets_find(ws, selection), "legacy_limit",
                   "The legacy asset review exceeds the 200,000 entry limit. No partial removal plan was created.");
}

TEST_F(Legacy, LinksAreRefusedNotFollowed) {
  test::TempDir outside;
  write_file(outside.path() / "precious.txt", "keep");
  // The link leads out of the workspace. Its .meta file is a plain file inside it, so a GUID
  // search can arrive at the link too.
  fs::create_directory_symlink(outside.path(), ws_ / "Assets" / "Linked");
  write_file(ws_ / "Assets" / "Linked.meta", "guid: " + std::string(kGuid) + "\n");

  auto by_path = find({{"Assets/Linked", ""}}, {});
  ASSERT_FALSE(by_path);
  EXPECT_EQ(by_path.error().code, "workspace_symlink");
  // The declared file is an ordinary one, but the way to it passes through the link, so every
  // component of the path has to be checked.
  auto below = find({{"Assets/Linked/precious.txt", ""}}, {});
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().code, "workspace_symlink");
  auto by_guid = find({{"Assets/Any", kGuid}}, {});
  ASSERT_FALSE(by_guid);
  EXPECT_EQ(by_guid.error().code, "workspace_symlink");

  auto fingerprint = legacy_assets_fingerprint(ws_, {"Assets/Linked"});
  ASSERT_FALSE(fingerprint);
  EXPECT_EQ(fingerprint.error().code, "workspace_symlink");
  // This removes the link, not the folder it points to.
  fs::remove(ws_ / "Assets" / "Linked");
  write_file(ws_ / "Assets" / "Folder" / "a.txt", "a");
  // Here the link lies inside a listed folder, not on the path to it, and is reported with a code
  // of its own.
  fs::create_symlink(outside.path() / "precious.txt", ws_ / "Assets" / "Folder" / "link");
  EXPECT_APP_ERROR(legacy_assets_fingerprint(ws_, {"Assets/Folder"}), "asset_symlink",
                   "Legacy assets containing symbolic links cannot be changed.");
  EXPECT_EQ(test::read_file(outside.path() / "precious.txt"), "keep");
}

TEST_F(Legacy, FingerprintFollowsContent) {
  auto of = [&](std::vector<std::string> paths) { return legacy_assets_fingerprint(ws_, paths).value(); };
  const std::string empty = of({});
  EXPECT_EQ(empty.size(), 64u);
  // A path with nothing behind it still enters the fingerprint, so it differs from that of an
  // empty list. An asset that appears after the review is therefore noticed.
  const std::string missing = of({"Assets/Old"});
  EXPECT_NE(missing, empty);
  write_file(ws_ / "Assets" / "Old" / "a.txt", "a");
  const std::string present = of({"Assets/Old"});
  EXPECT_NE(present, missing);
  // The size stays at one byte, so the change is visible through the content.
  write_file(ws_ / "Assets" / "Old" / "a.txt", "b");
  EXPECT_NE(of({"Assets/Old"}), present);
  EXPECT_EQ(of({"Assets\\Old"}), of({"Assets/Old"}));
}

class LegacyReview : public test::ReviewFixture {};

TEST_F(LegacyReview, AReviewListsLegacyAssetsAndRefusesWhatCouldNeverApply) {
  using test::listed;
  // com.new replaces com.old and also declares its folder as legacy. The two "OldTool" paths
  // differ in case alone, and at first just one of them exists.
  source({listed("com.new", "1.0.0",
                 {{"legacyPackages", {"com.old"}},
                  {"legacyFolders", {{"Packages/com.old", ""}, {"Assets/OldTool", ""}, {"Assets/oldtool", ""}}}})});
  test::vpm_manifest_write(workspace_, {{"com.old", "1.0.0"}});
  test::package_install(workspace_, "com.old", "1.0.0");
  write_file(workspace_ / "Assets" / "OldTool" / "a.cs", "a");

  // The embedded folder of a package the plan removes goes with its change,
  // not twice.
  auto plan = review_plan_build(*store_, record(), {{"com.new", "install", std::nullopt}}, false);
  ASSERT_TRUE(plan) << plan.error().message;
  // "Packages/com.old" is left out, as the removal of that package already covers it. The declared
  // "Assets/oldtool" is not on disk yet and is skipped.
  EXPECT_EQ(plan->legacyAssets, std::vector<std::string>{"Assets/OldTool"});
  // The install of com.new and the removal of com.old.
  EXPECT_EQ(plan->changes.size(), 2u);
  // Covers the folders of the changed packages first and the legacy assets after them. com.new is
  // not installed yet, so its folder goes in as a missing path.
  EXPECT_EQ(plan->contentFingerprint,
            legacy_assets_fingerprint(workspace_, {"Packages/com.new", "Packages/com.old", "Assets/OldTool"}).value());
  // A second fingerprint over the legacy assets alone.
  EXPECT_EQ(plan->legacyFingerprint, legacy_assets_fingerprint(workspace_, {"Assets/OldTool"}).value());
  EXPECT_EQ(plan->warnings,
            std::vector<std::string>{"com.new declares legacy assets. Their exact paths will be included in the transaction review."});

  // Two legacy paths the transaction would take for one: refused at review.
  write_file(workspace_ / "Assets" / "oldtool" / "b.cs", "b");
  EXPECT_APP_ERROR(review_plan_build(*store_, record(), {{"com.new", "install", std::nullopt}}, false),
                   "transaction_paths", "Transaction paths repeat or overlap.");
}

}  // namespace
}  // namespace quenlow
