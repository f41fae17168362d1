// The catalog built from cached listings and local package folders.
#include <gtest/gtest.h>

#include "catalog/catalog.hpp"
#include "catalog/download.hpp"
#include "catalog/listing_cache.hpp"
#include "core/ids.hpp"
#include "support/invoke.hpp"
#include "support/paths.hpp"

using namespace quenlow;

namespace {

// versions: package -> list of version texts
std::string listing(const std::map<std::string, std::vector<std::string>>& packages) {
  // The map keeps packages in key order, while versions stay in the order the caller gave them.
  // {"x", {"1.0.0"}} becomes "x":{"versions":{"1.0.0":{...}}}. Names and versions are pasted in
  // without JSON escaping, so they must not contain quotes or backslashes.
  std::string text = R"({"id":"","name":"L","packages":{)";
  bool first_package = true;
  for (const auto& [name, versions] : packages) {
    text += (first_package ? "\"" : ",\"") + name + R"(":{"versions":{)";
    first_package = false;
    for (std::size_t i = 0; i < versions.size(); ++i)
      text += (i ? ",\"" : "\"") + versions[i] + R"(":{"name":")" + name + R"(","version":")" + versions[i] +
              R"(","url":"https://x.test/p.zip"})";
    text += "}}";
  }
  return text + "}}";
}

struct Catalog : ::testing::Test {
  // Must stay the first member: the store's initializer uses it, and members are destroyed in
  // reverse order, so the store and cache go before it.
  test::TempDir dir;
  std::shared_ptr<Store> store = store_open(dir.path() / "data").value();
  // One cache serves all builds of a test, which is what lets an unchanged second build return the
  // earlier view.
  CatalogCache cache;

  // Adds a repository record with the given cached listing (none: no file).
  std::string repository(const std::string& name, std::optional<std::string> cached, bool enabled = true) {
    // The cache path comes from this id and not from the name, so a test can rename a repository
    // without losing its cached listing.
    std::string id = id_generate();
    if (cached) test::write_file(repository_cache_path(*store, id).value(), *cached);
    EXPECT_TRUE(library_update(*store, [&](Library& l) -> Result<void> {
      l.repositories.push_back(Repository{.id = id, .name = name, .url = "https://x.test/" + name, .enabled = enabled});
      return ok();
    }));
    return id;
  }
  // Registers the folder, not the package.json inside it. The returned text is the same string the
  // library holds, so tests can look for it in warnings and in localPath.
  std::string local(const std::string& folder, const std::string& manifest) {
    auto path = dir.path() / folder;
    test::write_file(path / "package.json", manifest);
    EXPECT_TRUE(library_update(*store, [&](Library& l) -> Result<void> {
      l.localPackages.push_back(path.string());
      return ok();
    }));
    return path.string();
  }
  std::shared_ptr<const CatalogView> build() {
    // A failed build is recorded as a test failure and replaced by an empty view, so callers can
    // dereference the result without checking it.
    auto view = catalog_build(*store, cache);
    EXPECT_TRUE(view) << view.error().message;
    return view.value_or(std::make_shared<CatalogView>());
  }
  // Gives "name version source" for each candidate in view order, so comparing the whole vector
  // checks the sorting as well as the content.
  static std::vector<std::string> rows(const CatalogView& view) {
    std::vector<std::string> out;
    for (const auto& c : view.packages)
      out.push_back(c.manifest->name + " " + c.manifest->version + " " + std::string(view.source_name(c)));
    return out;
  }
};

}  // namespace

TEST_F(Catalog, EmptyLibrary) {
  EXPECT_EQ(catalog_view_serialize(*build()), R"({"packages":[],"sources":[],"warnings":[]})");
}

TEST_F(Catalog, OrderDuplicatesAndSources) {
  repository("first", listing({{"x", {"1.2.0", "1.0.0"}}, {"b", {"1.0.0"}}}));
  // Disabled, so its x 9.0.0 must not appear among the packages, although it would be the highest
  // version of x.
  std::string hidden = repository("hidden", listing({{"x", {"9.0.0"}}}), false);
  // The versions are written out of order, with two prereleases and a build suffix, so the
  // expected rows can only come from sorting.
  repository("second", listing({{"x", {"1.2.0", "1.10.0", "2.0.0-beta.1", "1.2.0-rc.1", "1.0.0+build"}}, {"a", {"0.1.0"}}}));
  std::string missing = repository("missing", std::nullopt);
  repository("broken", std::string("not a listing"));
  local("pkg", R"({"name":"x","version":"1.2.0"})");
  std::string array = local("array", "[]");

  auto view = build();
  // Names ascend and versions descend within a name. 1.10.0 stands above 1.2.0 because the parts
  // compare as numbers, and 1.2.0-rc.1 stands below 1.2.0. Equal versions follow the order in
  // which repositories were added, with the local folder last.
  EXPECT_EQ(rows(*view), (std::vector<std::string>{
                             "a 0.1.0 second",
                             "b 1.0.0 first",
                             "x 2.0.0-beta.1 second",
                             "x 1.10.0 second",
                             "x 1.2.0 first",
                             "x 1.2.0 second",
                             "x 1.2.0 Local package",
                             "x 1.2.0-rc.1 second",
                             "x 1.0.0 first",
                             "x 1.0.0+build second",
                         }));
  // One warning is for the folder whose manifest is an array. The other two are for x 1.2.0, which
  // has three sources and so two beyond the first. 1.0.0 and 1.0.0+build raise none.
  ASSERT_EQ(view->warnings.size(), 3u);
  EXPECT_TRUE(view->warnings[0].starts_with(array + ": ")) << view->warnings[0];
  EXPECT_NE(view->warnings[0].find("struct PackageManifest"), std::string::npos) << view->warnings[0];
  EXPECT_EQ(view->warnings[1], "x 1.2.0 appears in multiple sources. The first enabled source takes precedence.");
  EXPECT_EQ(view->warnings[2], view->warnings[1]);

  // Sources stand in the order they were added and cover repositories only, disabled and
  // unreadable ones included. The two local folders are not among them.
  ASSERT_EQ(view->sources.size(), 5u);
  EXPECT_EQ(view->sources[1].id, hidden);
  EXPECT_FALSE(view->sources[1].enabled);
  EXPECT_TRUE(view->sources[1].cached);
  EXPECT_FALSE(view->sources[1].error);
  EXPECT_EQ(view->sources[3].id, missing);
  // Never downloaded: no listing, and nothing for the user to repair.
  EXPECT_FALSE(view->sources[3].cached);
  EXPECT_EQ(view->sources[3].error, std::nullopt);
  EXPECT_TRUE(view->sources[4].error->starts_with("The repository is not a valid VPM listing: "));
  // The command's form of a local and a repository candidate.
  const std::string local_json = candidate_serialize_compact(view->candidate(view->packages[6]));
  // Index 6 is the local x 1.2.0, the seventh row above. A local candidate has a null repositoryId
  // and a filled localPath.
  EXPECT_EQ(local_json, R"({"manifest":)" + package_manifest_serialize_compact(*view->packages[6].manifest) +
                            R"(,"repositoryId":null,"sourceName":"Local package","localPath":")" + (dir.path() / "pkg").string() +
                            R"("})");
  const std::string serialized = catalog_view_serialize(*view);
  // The full view must contain the very text that the single-candidate serializer gives, so the
  // two forms cannot drift apart.
  EXPECT_NE(serialized.find(local_json), std::string::npos);
  EXPECT_NE(serialized.find(candidate_serialize_compact(view->candidate(view->packages[0]))), std::string::npos);
  EXPECT_EQ(view->repository_id(view->packages[0]), view->sources[2].id);
}

TEST_F(Catalog, CacheFilesThatCannotServe) {
  std::string big = repository("big", std::nullopt);
  auto path = repository_cache_path(*store, big).value();
  test::write_file(path, listing({{"x", {"1.0.0"}}}));
  // The file starts as a valid listing and is then padded with zero bytes, one byte past the
  // limit.
  std::filesystem::resize_file(path, kListingLimit + 1);  // hand-placed, over the limit
  std::string link = repository("link", std::nullopt);
  test::write_file(dir / "elsewhere.json", listing({{"x", {"1.0.0"}}}));
  // The link leads to a valid listing, so the refusal is due to the link and not to what it points
  // at.
  std::filesystem::create_symlink(dir / "elsewhere.json", repository_cache_path(*store, link).value());
  repository("../escape", std::nullopt);
  ASSERT_TRUE(library_update(*store, [&](Library& l) -> Result<void> {
    // The helper created the record with a generated id. The id is replaced afterwards by one that
    // climbs out of its folder, and the build must still succeed with that source uncached.
    l.repositories.back().id = "../../elsewhere";
    return ok();
  }));

  auto view = build();
  EXPECT_TRUE(view->packages.empty());
  EXPECT_EQ(view->sources[0].error, "No usable cache: The listing exceeds the 16 MB metadata limit.");
  EXPECT_EQ(view->sources[1].error, "No usable cache: The cached listing is not a regular file.");
  EXPECT_FALSE(view->sources[2].cached);
  // A cleared cache reads like one never downloaded.
  std::filesystem::remove(path);
  EXPECT_EQ(build()->sources[0].error, std::nullopt);
}

TEST_F(Catalog, LaterBuildsSeeEveryChange) {
  std::string id = repository("r", listing({{"x", {"1.0.0"}}}));
  std::string pkg = local("pkg", R"({"name":"y","version":"1.0.0"})");
  auto first = build();
  // Compares shared pointers, so this asks for the identical object and not just for equal
  // content.
  EXPECT_EQ(build(), first);  // nothing changed: the same view

  // A replaced cache file (what a refresh does), a changed package.json, a
  // renamed and a disabled repository each give a new view.
  auto cache_file = repository_cache_path(*store, id).value();
  // The new listing has the same length as the old one, and so has the changed package.json below,
  // so file size alone cannot reveal either change.
  test::write_file(dir / "new.json", listing({{"x", {"2.0.0"}}}));
  std::filesystem::rename(dir / "new.json", cache_file);
  EXPECT_EQ(rows(*build()), (std::vector<std::string>{"x 2.0.0 r", "y 1.0.0 Local package"}));
  test::write_file(std::filesystem::path(pkg) / "package.json", R"({"name":"y","version":"1.0.1"})");
  EXPECT_EQ(rows(*build()), (std::vector<std::string>{"x 2.0.0 r", "y 1.0.1 Local package"}));
  ASSERT_TRUE(library_update(*store, [&](Library& l) -> Result<void> {
    l.repositories[0].name = "renamed";
    return ok();
  }));
  // The source name comes from the library record, so a rename shows although the cached file is
  // untouched.
  EXPECT_EQ(rows(*build())[0], "x 2.0.0 renamed");
  ASSERT_TRUE(library_update(*store, [&](Library& l) -> Result<void> {
    l.repositories[0].enabled = false;
    return ok();
  }));
  EXPECT_EQ(rows(*build()), (std::vector<std::string>{"y 1.0.1 Local package"}));
  std::filesystem::remove(cache_file);
  // The repository is still disabled here: it keeps its source entry, and the cached flag follows
  // the file.
  EXPECT_FALSE(build()->sources[0].cached);
}

TEST(CatalogCommand, LoadsUnderTheCacheLock) {
  test::TempDir dir;
  ::setenv("QUENLOW_HOME", dir.path().c_str(), 1);
  // The home variable is set before the runtime exists, so the runtime cannot see the user's own
  // folder at any point.
  auto runtime = runtime_new({}, {});
  auto answer = test::invoke_wait(runtime, "catalog_load", "{}");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, R"({"packages":[],"sources":[],"warnings":[]})");
  // A holder that failed leaves the lock unusable.
  try {
    // The guard is still held at the throw, so it is released by stack unwinding and not by an
    // ordinary end of scope.
    auto guard = runtime->cache_action_lock->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  answer = test::invoke_wait(runtime, "catalog_load", "{}");
  // The command answers with an error instead of waiting for the lock.
  EXPECT_EQ(answer.json, R"({"code":"cache_lock","message":"The cache action lock is unavailable. Restart Quenlow."})");
  ::unsetenv("QUENLOW_HOME");
}
