// The catalog over 100 cached listings holding 50,000 versions in all: a
// cold build (every listing read and checked, several at once) and a build
// when nothing changed since the last one, next to one thread reading and
// checking the same files in this run (dropping or keeping what it parsed:
// on a first call the parsed listings fill fresh memory).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "catalog/catalog.hpp"
#include "catalog/listing.hpp"
#include "catalog/listing_cache.hpp"
#include "core/ids.hpp"
#include "files/file_helpers.hpp"

using namespace quenlow;

namespace {

constexpr int kRepositories = 100;
constexpr int kPackagesPer = 50;
constexpr int kVersionsPer = 10;  // 100 x 50 x 10 = 50,000 versions

std::string listing(int repository) {
  std::string packages;
  for (int p = 0; p < kPackagesPer; ++p) {
    std::string id = fmt::format("example.r{:03}.p{:02}", repository, p);
    if (p) packages += ",";
    packages += fmt::format(R"("{}":{{"versions":{{)", id);
    for (int v = 0; v < kVersionsPer; ++v) {
      std::string version = fmt::format("1.{}.{}", v, p);
      if (v) packages += ",";
      packages += fmt::format(
          R"("{1}":{{"name":"{0}","version":"{1}","displayName":"Package {0}","unity":"2022.3",)"
          R"("url":"https://x.test/{0}/{1}.zip","vpmDependencies":{{"example.base":"^1.0.0"}}}})",
          id, version);
    }
    packages += "}}";
  }
  return fmt::format(R"({{"name":"Listing {0}","id":"example.feed.{0}","packages":{{{1}}}}})", repository, packages);
}

template <class F>
double best_ms(int rounds, F run) {
  double best = 1e12;
  for (int round = 0; round < rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  auto root = std::filesystem::temp_directory_path() / ("quenlow-catalog-bench-" + id_generate());
  auto store = store_open(root).value();
  std::size_t bytes = 0;
  std::vector<std::filesystem::path> files;
  auto added = library_update(*store, [&](Library& library) -> Result<void> {
    for (int r = 0; r < kRepositories; ++r) {
      Repository repository{.id = id_generate(), .name = fmt::format("Listing {}", r), .url = fmt::format("https://x.test/{}.json", r)};
      std::string text = listing(r);
      bytes += text.size();
      auto path = repository_cache_path(*store, repository.id).value();
      TRYV(file_write_private(path, text));
      files.push_back(path);
      library.repositories.push_back(std::move(repository));
    }
    return ok();
  });
  if (!added) {
    std::printf("set-up failed: %s\n", added.error().message.c_str());
    return 1;
  }

  std::size_t versions = 0;
  // Each cold build gets an empty cache, made and dropped outside the timing.
  std::vector<std::unique_ptr<CatalogCache>> caches;
  for (int round = 0; round < 5; ++round) caches.push_back(std::make_unique<CatalogCache>());
  int round = 0;
  double cold = best_ms(5, [&] { versions = catalog_build(*store, *caches[round++]).value()->packages.size(); });
  CatalogCache cache;
  (void)catalog_build(*store, cache);
  double unchanged = best_ms(20, [&] { (void)catalog_build(*store, cache).value(); });
  double one_thread = best_ms(3, [&] {
    for (const auto& path : files) (void)listing_validate(cached_listing_read(path).value().bytes);
  });
  // The same, keeping every parsed listing as a catalog must: fresh memory
  // each round, as on a first call.
  std::vector<std::vector<Feed>> kept(3);
  int keep_round = 0;
  double one_thread_kept = best_ms(3, [&] {
    for (const auto& path : files) kept[keep_round].push_back(listing_validate(cached_listing_read(path).value().bytes).value());
    ++keep_round;
  });

  std::printf("%d cached listings, %.1f MB, %zu versions in the catalog\n", kRepositories, bytes / 1e6, versions);
  std::printf("catalog, cold (listings read and checked in parallel)  %8.1f ms   target < 300 ms\n", cold);
  std::printf("catalog, nothing changed since the last build          %8.1f ms   target <  50 ms\n", unchanged);
  std::printf("reference: the same files read and checked on one thread, results dropped %6.1f ms\n", one_thread);
  std::printf("reference: the same, every parsed listing kept (fresh memory)        %6.1f ms\n", one_thread_kept);
  std::filesystem::remove_all(root);
}
