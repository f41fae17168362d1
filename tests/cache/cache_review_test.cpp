/*
 * Tests the review-then-clear cycle of the on-disk caches: an inspection reports counts, a reason
 * if the cache is blocked and a fingerprint, and a clear has to bring that fingerprint back. The
 * fixture gives each test a temporary data folder and an open store. Tests then change real files
 * between review and clear, or from the callback a clear runs for an entry, and look at what is
 * removed and what stays. The last test goes through a runtime and its commands instead, and adds
 * the refusal while an operation runs.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "cache/cache_review.hpp"
#include "dispatch/operation_monitor.hpp"
#include "support/app_error.hpp"
#include "support/invoke.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using namespace quenlow::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kAlreadyEmpty = "This cache is already empty.";
// This text and the next two are compared in full with the reported reason, so rewording a message
// means changing it here too.
constexpr const char* kNotFlat =
    "This normally flat cache contains a link, folder or special file. It has been left in place for inspection.";
constexpr const char* kLink = "This cache location is a link or is not an ordinary folder. It has been left in place.";
constexpr const char* kSaved =
    "A saved workspace, editor, source, recipe, checkpoint or folder choice uses this cache folder. Move that saved "
    "location before clearing it.";

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = temp_.path() / "data";
    store_ = *store_open(data_);
    // The cache folder need not exist yet, so only its parent is resolved, which store_open has to
    // have created. The review's path is compared with this one as text, so links in the temporary
    // path must be gone.
    packages_ = fs::canonical(data_) / "package-cache";
  }
  void put(const std::string& name, std::size_t size) {
    fs::create_directories(packages_);
    write_file(packages_ / name, std::string(size, 'x'));
  }
  // Inspects anew on each call, so the fingerprint fits the folder as it is at that moment.
  CacheCategory packages() {
    auto review = cache_inspect(*store_, CacheKind::packages);
    EXPECT_TRUE(review.has_value()) << review.error().message;
    return review->category;
  }

  TempDir temp_;
  fs::path data_;
  fs::path packages_;
  std::shared_ptr<Store> store_;
};

}  // namespace

TEST_F(CacheTest, MissingOrEmptyFolderIsAlreadyClear) {
  // First the folder is missing, then it exists without files.
  for (bool create : {false, true}) {
    if (create) fs::create_directories(packages_);
    CacheCategory category = packages();
    EXPECT_EQ(category.files, 0u);
    EXPECT_EQ(category.bytes, 0u);
    EXPECT_FALSE(category.reason);
    // canClear is false without a reason here: an empty cache is not blocked, there is just
    // nothing to remove.
    EXPECT_FALSE(category.canClear);
    EXPECT_EQ(category.path, packages_.string());
    EXPECT_APP_ERROR(cache_category_clear(*store_, CacheKind::packages, category.fingerprint), "cache_unavailable",
                     kAlreadyEmpty);
  }
}

TEST_F(CacheTest, ClearsReviewedFilesInNameOrderAndKeepsTheFolder) {
  put("b.zip", 1000);
  put("B.zip", 536);
  put("a.sha256", 64);
  CacheCategory category = packages();
  ASSERT_TRUE(category.canClear);
  EXPECT_EQ(category.files, 3u);
  EXPECT_EQ(category.bytes, 1600u);

  std::vector<std::string> order;
  auto cleared = cache_category_clear(*store_, CacheKind::packages, category.fingerprint,
                                      [&](const CacheEntry& entry) { order.push_back(entry.name); });
  ASSERT_TRUE(cleared.has_value()) << cleared.error().message;
  // Byte order, not alphabetical: 'B' (0x42) comes before 'a' (0x61), and 'b' (0x62) is last.
  // Ignoring case would put a.sha256 first.
  EXPECT_EQ(order, (std::vector<std::string>{"B.zip", "a.sha256", "b.zip"}));
  EXPECT_EQ(cleared->removedFiles, 3u);
  EXPECT_EQ(cleared->removedBytes, 1600u);
  EXPECT_TRUE(cleared->errors.empty());
  EXPECT_TRUE(fs::is_directory(packages_));
  EXPECT_TRUE(names_in(packages_).empty());
}

TEST_F(CacheTest, AnyChangeAfterReviewMakesTheClearStaleAndDeletesNothing) {
  // The changes are kept small: a rename keeps size and contents, and the rewritten case moves
  // only the time, by 5 seconds. The added sub-folder would make the cache unclearable, yet the
  // stale fingerprint is what gets reported.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"added", [](const fs::path& dir) { write_file(dir / "new", "1"); }},
      {"removed", [](const fs::path& dir) { fs::remove(dir / "one"); }},
      {"resized", [](const fs::path& dir) { write_file(dir / "one", "longer"); }},
      {"renamed", [](const fs::path& dir) { fs::rename(dir / "one", dir / "uno"); }},
      {"rewritten", [](const fs::path& dir) {
         fs::last_write_time(dir / "one", fs::last_write_time(dir / "one") + std::chrono::seconds(5));
       }},
      {"reason", [](const fs::path& dir) { fs::create_directory(dir / "sub"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(packages_);
    put("one", 3);
    put("two", 3);
    CacheCategory category = packages();
    c.change(packages_);
    // Taken after the change, so equality below shows that the clear itself removed nothing.
    std::vector<std::string> before = names_in(packages_);
    EXPECT_APP_ERROR(cache_category_clear(*store_, CacheKind::packages, category.fingerprint), "cache_stale",
                     "The cache changed after review. Refresh its size and review it again.");
    EXPECT_EQ(names_in(packages_), before);
  }
}

TEST_F(CacheTest, AFileChangedDuringTheClearStopsThereAndKeepsTheRest) {
  for (const char* name : {"f1", "f2", "f3", "f4", "f5"}) put(name, 10);
  CacheCategory category = packages();
  // The callback runs before the entry is checked and removed, so the change it makes to f3 is
  // still noticed.
  auto cleared = cache_category_clear(*store_, CacheKind::packages, category.fingerprint, [&](const CacheEntry& entry) {
    if (entry.name == "f3") write_file(packages_ / "f3", "changed!");
  });
  // A stop halfway is a success with errors listed, since some files are already gone: f1 and f2
  // make 2 files and 20 bytes, and f4 and f5 are kept though unchanged.
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(cleared->removedFiles, 2u);
  EXPECT_EQ(cleared->removedBytes, 20u);
  EXPECT_EQ(cleared->errors, (std::vector<std::string>{"f3: A cached file changed after review. It has been left in place."}));
  EXPECT_EQ(names_in(packages_), (std::vector<std::string>{"f3", "f4", "f5"}));

  // A file replaced by a link during the clear is left, and so is its target.
  fs::remove_all(packages_);
  put("a", 4);
  put("b", 4);
  // Four bytes, like b: the size alone would not give the link away.
  write_file(temp_.path() / "precious", "keep");
  category = packages();
  cleared = cache_category_clear(*store_, CacheKind::packages, category.fingerprint, [&](const CacheEntry& entry) {
    if (entry.name == "b") {
      fs::remove(packages_ / "b");
      fs::create_symlink(temp_.path() / "precious", packages_ / "b");
    }
  });
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(cleared->removedFiles, 1u);
  EXPECT_EQ(cleared->errors.size(), 1u);
  EXPECT_EQ(read_file(temp_.path() / "precious"), "keep");
}

TEST_F(CacheTest, AFolderSwappedInDuringTheClearIsNeverTouched) {
  put("a", 4);
  put("b", 4);
  CacheCategory category = packages();
  // Another folder takes the cache's place, holding a file that looks exactly like the reviewed one.
  fs::path other = temp_.path() / "other";
  auto cleared = cache_category_clear(*store_, CacheKind::packages, category.fingerprint, [&](const CacheEntry& entry) {
    if (entry.name != "b") return;
    fs::create_directories(other);
    fs::copy_file(packages_ / "b", other / "b");
    // The copy gets a new time of its own. With the old one put back, name, size, contents and
    // time all match the reviewed file, so those cannot reveal the swap.
    fs::last_write_time(other / "b", fs::last_write_time(packages_ / "b"));
    fs::rename(packages_, temp_.path() / "moved");
    fs::rename(other, packages_);
  });
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(cleared->removedFiles, 1u);
  EXPECT_EQ(cleared->errors, (std::vector<std::string>{"b: The cache folder changed. Remaining files have been left in place."}));
  // Neither b is removed: not the one now under the cache's path, nor the reviewed one in the
  // moved folder.
  EXPECT_EQ(names_in(packages_), (std::vector<std::string>{"b"}));
  EXPECT_EQ(names_in(temp_.path() / "moved"), (std::vector<std::string>{"b"}));
}

TEST_F(CacheTest, FoldersLinksAndSpecialFilesAreLeftInPlace) {
  // Three files and a sub-folder: counted, but not clearable.
  put("x", 1);
  put("y", 2);
  put("z", 3);
  fs::create_directory(packages_ / "nested");
  write_file(packages_ / "nested" / "inner", "keep");
  CacheCategory category = packages();
  EXPECT_EQ(category.files, 3u);
  // 1 + 2 + 3; the bytes of nested/inner are not counted.
  EXPECT_EQ(category.bytes, 6u);
  EXPECT_EQ(category.reason, kNotFlat);
  EXPECT_FALSE(category.canClear);
  EXPECT_APP_ERROR(cache_category_clear(*store_, CacheKind::packages, category.fingerprint), "cache_unavailable", kNotFlat);
  EXPECT_EQ(names_in(packages_).size(), 4u);

  // A pipe inside is treated like a link.
  fs::remove_all(packages_ / "nested");
  // The pipe has no writer, so a review that opened it for ordinary reading would hang here.
  ASSERT_EQ(::mkfifo((packages_ / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(packages().reason, kNotFlat);

  // The cache folder itself a link (to a folder with files) or a plain file.
  fs::remove_all(packages_);
  fs::create_directories(temp_.path() / "elsewhere");
  write_file(temp_.path() / "elsewhere" / "file", "abc");
  fs::create_directory_symlink(temp_.path() / "elsewhere", packages_);
  category = packages();
  EXPECT_EQ(category.reason, kLink);
  // The target holds a file, but the link is not followed to count it.
  EXPECT_EQ(category.files, 0u);
  fs::remove(packages_);
  write_file(packages_, "not a folder");
  EXPECT_EQ(packages().reason, kLink);
  EXPECT_EQ(read_file(temp_.path() / "elsewhere" / "file"), "abc");
}

TEST_F(CacheTest, SavedLocationsInsideTheCacheBlockIt) {
  put("archive.zip", 5);
  // A saved path blocks when it is the cache folder or lies inside it, letter case aside. The data
  // directory is above the cache and does not block, and a name ending in "-old" only shares its
  // leading characters. A file address counts as a path, while the same path behind a web host
  // does not. An unfinished onboarding draft counts like saved preferences.
  struct Case {
    const char* what;
    std::function<void(Library&)> edit;
    bool blocks;
  } cases[] = {
      {"workspace, other letter case", [&](Library& l) { l.projects.push_back(ProjectRecord{.id = "p", .path = (data_ / "PACKAGE-CACHE" / "w").string()}); }, true},
      {"backup folder is the data directory", [&](Library& l) { l.preferences.backupDirectory = data_.string(); }, false},
      {"checkpoint", [&](Library& l) { l.checkpoints.push_back(Checkpoint{.path = (packages_ / "c.zip").string()}); }, true},
      {"local package", [&](Library& l) { l.localPackages.push_back(packages_.string()); }, true},
      {"recipe asset", [&](Library& l) { l.recipes.push_back(Recipe{.assets = {(packages_ / "a.unitypackage").string()}}); }, true},
      {"file listing address", [&](Library& l) { l.repositories.push_back(Repository{.id = "r", .name = "n", .url = "file://" + (packages_ / "index.json").string()}); }, true},
      {"web listing address", [&](Library& l) { l.repositories.push_back(Repository{.id = "r", .name = "n", .url = "https://example.com" + packages_.string()}); }, false},
      {"sibling with the same prefix", [&](Library& l) { l.preferences.projectDirectory = packages_.string() + "-old"; }, false},
      {"onboarding draft", [&](Library& l) { Preferences draft; draft.projectDirectory = packages_.string() + "/new"; l.onboarding.draft = draft; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(library_update(*store_, [&](Library& l) -> Result<void> {
                  // Starts from an empty library, so the case's own entry is the only one that can
                  // block.
                  l = Library{};
                  c.edit(l);
                  return ok();
                }).has_value());
    CacheCategory category = packages();
    EXPECT_EQ(category.files, 1u);
    EXPECT_EQ(category.reason.has_value(), c.blocks);
    if (c.blocks) {
      EXPECT_EQ(*category.reason, kSaved);
    }
  }
}

TEST_F(CacheTest, NamesThatAreNotUnicodeAndTooManyFilesFailTheReview) {
  // The byte 0xFF occurs nowhere in UTF-8, so this name is not valid Unicode text.
  put(std::string("bad\xff"), 1);
  EXPECT_APP_ERROR(cache_inspect(*store_, CacheKind::packages), "cache_name",
                   "A cache entry has an unsupported name. No cache files were removed.");
  fs::remove_all(packages_);

  fs::create_directories(packages_);
  for (std::size_t i = 0; i < kCacheFileLimit; ++i) {
    // The temporary stream closes at once and leaves an empty file, so open descriptors do not
    // pile up.
    std::ofstream(packages_ / std::to_string(i));
  }
  EXPECT_EQ(packages().files, kCacheFileLimit);
  std::ofstream(packages_ / "one-more");
  // Asked through the whole inventory this time: one category over the limit fails all of it.
  EXPECT_APP_ERROR(cache_inventory_build(*store_), "cache_size",
                   "This cache has more than 100,000 files. It has been left in place for manual inspection.");
}

TEST(CacheCommandTest, InventoryThenClearThroughTheCommands) {
  TempDir temp;
  ::setenv("QUENLOW_HOME", (temp.path() / "data").c_str(), 1);
  // QUENLOW_HOME is set only around this call, so the runtime has to take its data folder now; the
  // dataDirectory check below confirms that it did.
  auto runtime = runtime_new([](std::string_view, std::string_view) {}, {});
  ::unsetenv("QUENLOW_HOME");
  fs::create_directories(temp.path() / "data" / "package-cache");
  write_file(temp.path() / "data" / "package-cache" / "pkg.zip", std::string(1536, 'z'));

  Answer inventory = invoke_wait(runtime, "cache_inventory", "{}");
  ASSERT_TRUE(inventory.ok) << inventory.json;
  auto parsed = json::from_json<CacheInventory>(inventory.json);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->categories.size(), 2u);
  EXPECT_EQ(parsed->categories[0].kind, "packages");
  EXPECT_EQ(parsed->categories[0].label, "Package downloads");
  EXPECT_EQ(parsed->categories[1].label, "Source listings");
  EXPECT_EQ(parsed->dataDirectory, (temp.path() / "data").string());
  EXPECT_FALSE(parsed->busyReason);
  // Used for both clears below: the refused one must leave the cache as it was, or this would be
  // stale for the second.
  const std::string fingerprint = parsed->categories[0].fingerprint;
  EXPECT_EQ(fingerprint.size(), 64u);

  // While an operation runs: sizes still show, clearing is refused.
  auto running = operation_start(*runtime->monitor, temp.path() / "data", "copy", "w", "Copy a workspace");
  ASSERT_TRUE(running.has_value());
  const char* busy = "Wait for operations in Dispatch to finish before changing library storage.";
  inventory = invoke_wait(runtime, "cache_inventory", "{}");
  ASSERT_TRUE(inventory.ok);
  EXPECT_EQ(json::from_json<CacheInventory>(inventory.json)->busyReason, busy);
  Answer refused = invoke_wait(runtime, "cache_clear", R"({"kind":"packages","fingerprint":")" + fingerprint + "\"}");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, std::string(R"({"code":"operation_busy","message":")") + busy + "\"}");
  // Ends the busy state; without this the next clear would be refused as well.
  operation_finish(**running, OperationOutcome(std::nullopt));

  Answer cleared = invoke_wait(runtime, "cache_clear", R"({"kind":"packages","fingerprint":")" + fingerprint + "\"}");
  ASSERT_TRUE(cleared.ok) << cleared.json;
  EXPECT_EQ(cleared.json, R"({"removedBytes":1536,"removedFiles":1,"errors":[]})");
  // A kind that is not known has to give an error and not fall back to one of the caches.
  Answer unknown = invoke_wait(runtime, "cache_clear", R"({"kind":"everything","fingerprint":"x"})");
  EXPECT_FALSE(unknown.ok);
}
