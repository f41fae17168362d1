// Package folders on disk: registering, removing and scanning a folder.
#include <gtest/gtest.h>

#include "catalog/local_packages.hpp"
#include "support/app_error.hpp"
#include "support/paths.hpp"

using namespace quenlow;
namespace fs = std::filesystem;

namespace {

// Splices both texts in without escaping, so neither may hold a quote or backslash.
// manifest("com.x.tool", "one") gives {"name":"com.x.tool","version":"one"}.
std::string manifest(const std::string& name, const std::string& version = "1.0.0") {
  return R"({"name":")" + name + R"(","version":")" + version + R"("})";
}

// GoogleTest builds a new fixture object for each test, so no test sees another's entries. Store
// and root are both made from dir, which must therefore be declared first.
struct LocalPackages : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<Store> store = store_open(dir.path() / "data").value();
  // Registering stores a resolved path, so a temporary folder reached through a symlink would make
  // the expected strings differ. The pkgs part is appended afterwards because canonical fails on a
  // path that does not exist.
  fs::path root = fs::canonical(dir.path()) / "pkgs";

  Library library() { return library_load(*store).value(); }
  fs::path package(const std::string& folder, const std::string& body) {
    test::write_file(root / folder / "package.json", body);
    return root / folder;
  }
};

}  // namespace

TEST_F(LocalPackages, OneEntryPerFolderAndExactPathIdentity) {
  fs::path tool = package("Tool", manifest("com.x.tool"));
  fs::create_directory_symlink(tool, root / "link");
  ASSERT_TRUE(local_package_register(*store, tool.string()));
  uint64_t revision = library().revision;
  ASSERT_TRUE(local_package_register(*store, (root / "link").string()));
  ASSERT_TRUE(local_package_register(*store, (root / "." / "Tool").string()));
  EXPECT_EQ(library().localPackages, std::vector<std::string>{tool.string()});
  // A repeat leaves the list as it was but still raises the revision by one, so the two repeats
  // give plus 2.
  EXPECT_EQ(library().revision, revision + 2);

  // Letter case names another folder on Linux: both stay.
  fs::path lower = package("tool", manifest("com.x.tool2"));
  ASSERT_TRUE(local_package_register(*store, lower.string()));
  EXPECT_EQ(library().localPackages, (std::vector<std::string>{tool.string(), lower.string()}));

  // Removal matches the stored text byte for byte.
  ASSERT_TRUE(local_package_unregister(*store, (root / "TOOL").string()));
  // Registering resolved this link to Tool, but removal compares text, so the link's path matches
  // no entry. The call still succeeds, as it does for the unknown TOOL.
  ASSERT_TRUE(local_package_unregister(*store, (root / "link").string()));
  EXPECT_EQ(library().localPackages.size(), 2u);
  ASSERT_TRUE(local_package_unregister(*store, tool.string()));
  EXPECT_EQ(library().localPackages, std::vector<std::string>{lower.string()});
}

TEST_F(LocalPackages, BadFoldersAreRefusedAndNothingIsStored) {
  // An absent body means the folder gets no package.json. An empty code means the refusal is
  // checked but not its code, as for badversion, where the version is "one".
  struct Case {
    std::string folder;
    std::optional<std::string> body;
    std::string code;
  } cases[] = {
      {"array", "[1,2]", "package_manifest"},
      {"noname", R"({"version":"1.0.0"})", "package_manifest"},
      {"badversion", manifest("com.x.tool", "one"), ""},
      {"notjson", "{", "invalid_json"},
      {"nomanifest", std::nullopt, "filesystem"},
  };
  for (const auto& c : cases) {
    if (c.body) {
      package(c.folder, *c.body);
    } else {
      // The folder must exist, so that the refusal comes from the absent manifest and not from an
      // absent folder.
      fs::create_directories(root / c.folder);
    }
    auto result = local_package_register(*store, (root / c.folder).string());
    ASSERT_FALSE(result) << c.folder;
    if (!c.code.empty()) {
      EXPECT_EQ(result.error().code, c.code) << c.folder << ": " << result.error().message;
    }
  }
  auto missing = local_package_register(*store, (root / "gone").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "filesystem");
  EXPECT_NE(missing.error().message.find("locate local package"), std::string::npos) << missing.error().message;
  EXPECT_TRUE(library().localPackages.empty());
}

TEST_F(LocalPackages, ScanSortsFoundFoldersIntoImportedExistingAndFailed) {
  fs::path added = package("a-added", manifest("com.x.a"));
  fs::path fresh = package("b-fresh", manifest("com.x.b"));
  fs::path broken = package("c-broken", "[]");
  // Neither a loose file nor a subfolder without a manifest may be reported: the single failed
  // entry below is c-broken.
  test::write_file(root / "notes.txt", "x");
  fs::create_directories(root / "empty-sub");
  // A linked package folder is no candidate.
  fs::path outside = fs::canonical(dir.path()) / "outside";
  // This folder lies beside root, so the scan could reach its valid manifest only by following
  // d-link.
  test::write_file(outside / "package.json", manifest("com.x.out"));
  fs::create_directory_symlink(outside, root / "d-link");
  ASSERT_TRUE(local_package_register(*store, added.string()));

  ImportResult result = local_package_folder_scan(*store, root.string()).value();
  EXPECT_EQ(result.imported, std::vector<std::string>{fresh.string()});
  EXPECT_EQ(result.existing, std::vector<std::string>{added.string()});
  ASSERT_EQ(result.failed.size(), 1u);
  EXPECT_EQ(result.failed[0].path, broken.string());
  auto broken_error = local_package_register(*store, broken.string());
  ASSERT_FALSE(broken_error);
  EXPECT_EQ(result.failed[0].message, broken_error.error().message);
  EXPECT_EQ(library().localPackages, (std::vector<std::string>{added.string(), fresh.string()}));
  EXPECT_EQ(import_result_serialize(result).substr(0, 12), R"({"imported":)");
}

TEST_F(LocalPackages, ScanOfAPackageFolderEmptyFolderOrMissingPath) {
  fs::path top = package("top", manifest("com.x.top"));
  package("top/inner", manifest("com.x.inner"));
  // The chosen folder has a manifest itself, so it is imported alone and top/inner is not picked
  // up.
  ImportResult own = local_package_folder_scan(*store, top.string()).value();
  EXPECT_EQ(own.imported, std::vector<std::string>{top.string()});
  EXPECT_EQ(library().localPackages, std::vector<std::string>{top.string()});

  fs::create_directories(root / "none");
  ImportResult none = local_package_folder_scan(*store, (root / "none").string()).value();
  // Finding nothing is a successful scan with one failed entry that names the scanned folder,
  // while a path that does not exist fails the call.
  EXPECT_TRUE(none.imported.empty() && none.existing.empty());
  ASSERT_EQ(none.failed.size(), 1u);
  EXPECT_EQ(none.failed[0].path, (root / "none").string());
  EXPECT_EQ(none.failed[0].message, "No package manifests were found in this folder or its direct subfolders.");

  auto missing = local_package_folder_scan(*store, (root / "gone").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "filesystem");
  EXPECT_NE(missing.error().message.find("inspect package folder"), std::string::npos) << missing.error().message;
}

TEST_F(LocalPackages, ScanLooksAtTheFirst2000EntriesOnly) {
  fs::create_directories(root);
  // With the pkg folder this makes 2,001 entries, so exactly one of them falls outside the scan's
  // limit.
  for (int i = 0; i < 2000; ++i) test::write_file(root / ("f" + std::to_string(i)), "");
  package("pkg", manifest("com.x.late"));
  // Listing order is the file system's: the package is found only when it
  // came among the first 2,000 entries.
  std::size_t position = 0, found_at = 0;
  // Finds the zero-based place of pkg in the listing. The check relies on the scan meeting the
  // entries in this same order, so nothing may be added to root in between.
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.path().filename() == "pkg") found_at = position;
    ++position;
  }
  ImportResult result = local_package_folder_scan(*store, root.string()).value();
  // At place 1999 the package is the 2,000th entry and is imported; at place 2000 it is the one
  // left out.
  EXPECT_EQ(result.imported.size(), found_at < 2000 ? 1u : 0u);
}
