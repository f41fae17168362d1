// Kills a refresh at every durable step and at random moments: the cached
// listing is always one whole listing, the library stays readable, and the
// next refresh leaves no temporary file in the cache folder.
#include <gtest/gtest.h>

#include "catalog/listing_cache.hpp"
#include "catalog/repository_add.hpp"
#include "files/file_helpers.hpp"
#include "catalog/repository_refresh.hpp"
#include "core/url/url.hpp"
#include "support/crash_loop.hpp"
#include "support/paths.hpp"

using namespace quenlow;

namespace {

// The version stands in two places and is all that differs between two listings, so a file mixed
// from both halves, or cut short, equals neither.
std::string version_listing(const std::string& version) {
  return R"({"id":"feed.crash","name":"Crash","packages":{"com.x.tool":{"versions":{")" + version +
         R"(":{"name":"com.x.tool","version":")" + version + R"(","url":"https://x.test/p.zip"}}}}})";
}

}  // namespace

TEST(RepositoryRefreshCrash, CacheIsAlwaysOneWholeListing) {
  test::TempDir dir(test::crash_loop_folder());
  auto store = store_open(dir.path() / "data").value();
  const std::string first = version_listing("1.0.0"), second = version_listing("2.0.0");
  test::write_file(dir / "listing.json", first);
  std::string source = url::path_to_file_url(dir / "listing.json")->href();
  // The file still holds the first listing here, matching the digest passed in. The add must also
  // leave a cached listing, since the first kill may come before any refresh has written one.
  std::string id = repository_add_reviewed(*store, source, {}, sha256_hex(first), std::nullopt, true).value();
  auto cache = repository_cache_path(*store, id).value();

  test::CrashLoop loop;
  auto refresh = [&] { return repository_listing_refresh(*store, id).has_value(); };
  bool toggle = false;
  auto check = [&](const std::string& when) {
    // The seed goes into every failure, so that a random run can be traced.
    SCOPED_TRACE(when + " seed " + std::to_string(loop.seed()));
    std::string cached = test::read_file(cache);
    // Either listing is right: the kill may fall before or after the new one takes its place.
    EXPECT_TRUE(cached == first || cached == second) << cached;
    auto library = library_load(*store);
    // A failed assertion leaves only this lambda, so the loops go on but the source file is not
    // switched for that round.
    ASSERT_TRUE(library) << library.error().message;
    ASSERT_EQ(library->repositories.size(), 1u);
    EXPECT_EQ(library->repositories[0].feedId, "feed.crash");
    // The next listing for the next round.
    toggle = !toggle;
    // The first check switches the source to the second listing, the next one back, so successive
    // refreshes have different bytes to store.
    test::write_file(dir / "listing.json", toggle ? second : first);
  };

  for (const auto& point : loop.points(refresh)) {
    EXPECT_NE(loop.run_at(refresh, point), test::CrashEnd::failed) << loop.last_failure();
    check(point.name);
  }
  auto window = loop.measure(refresh);
  // Counts kills rather than runs, as a run may finish before its moment comes.
  while (loop.kills() < 50) {
    EXPECT_NE(loop.run(refresh, window), test::CrashEnd::failed) << loop.last_failure();
    check("a random moment");
  }

  // Leftovers are looked for only after this undisturbed refresh, because a killed one may leave
  // its temporary file behind.
  ASSERT_TRUE(repository_listing_refresh(*store, id));
  EXPECT_EQ(test::names_in(repository_cache_folder(*store)), std::vector<std::string>{id + ".json"});
}
