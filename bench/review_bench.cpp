// A package review of a workspace holding 40 packages, every one of them
// asked to update, against a catalog of 50,000 versions (100 cached listings
// of 50 packages with 10 versions each). The package folders hold only their
// package.json, so hashing their contents stays out of the figure; the time
// of those fingerprints is measured on its own and shown beside it.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "catalog/catalog.hpp"
#include "catalog/listing_cache.hpp"
#include "core/ids.hpp"
#include "files/file_helpers.hpp"
#include "resolver/legacy_assets.hpp"
#include "resolver/review_plan_build.hpp"

using namespace quenlow;

namespace {

constexpr int kRepositories = 100;
constexpr int kPackagesPer = 50;
constexpr int kVersionsPer = 10;  // 100 x 50 x 10 = 50,000 versions
// Split in halves over the first two listings, so it has to stay even and at most twice
// kPackagesPer.
constexpr int kWorkspacePackages = 40;

// Zero-padded, so package 7 of listing 1 is example.r001.p07. Listings, package folders and
// dependencies all take their ids from here and so agree.
std::string package_id(int repository, int package) { return fmt::format("example.r{:03}.p{:02}", repository, package); }

// The workspace's packages: the first 40 packages of listing 0 and 1 (20 of
// each); each version needs the next one of them, the last needs the first.
bool in_workspace(int repository, int package) { return repository < 2 && package < kWorkspacePackages / 2; }
// Numbers the 40 packages in a row and steps to the next. Package 19 of listing 0 gives index 20,
// which is package 0 of listing 1; package 19 of listing 1 gives 40, which wraps to package 0 of
// listing 0.
std::string next_in_workspace(int repository, int package) {
  int index = repository * (kWorkspacePackages / 2) + package + 1;
  if (index == kWorkspacePackages) index = 0;
  return package_id(index / (kWorkspacePackages / 2), index % (kWorkspacePackages / 2));
}

// Writes one listing as JSON text. The ten versions of a package, 1.0.0 to 1.9.0, differ in number
// and address but have the same needs.
std::string listing(int repository) {
  std::string packages;
  for (int p = 0; p < kPackagesPer; ++p) {
    std::string id = package_id(repository, p);
    if (p) packages += ",";
    packages += fmt::format(R"("{}":{{"versions":{{)", id);
    for (int v = 0; v < kVersionsPer; ++v) {
      std::string version = fmt::format("1.{}.0", v);
      // Packages outside the workspace all need the first package of listing 0, so they have a
      // dependency to read but stay out of the ring.
      std::string needs = in_workspace(repository, p) ? fmt::format(R"("{}":"^1.0.0")", next_in_workspace(repository, p))
                                                      : std::string(R"("example.r000.p00":"^1.0.0")");
      if (v) packages += ",";
      packages += fmt::format(
          R"("{1}":{{"name":"{0}","version":"{1}","displayName":"Package {0}","unity":"2022.3",)"
          R"("url":"https://x.test/{0}/{1}.zip","zipSHA256":"{2}","vpmDependencies":{{{3}}}}})",
          id, version, std::string(64, 'a'), needs);
    }
    packages += "}}";
  }
  return fmt::format(R"({{"name":"Listing {0}","id":"example.feed.{0}","packages":{{{1}}}}})", repository, packages);
}

template <class F>
double best_ms(int rounds, F run) {
  // The shortest of the given rounds in milliseconds. The count is a parameter because a first run
  // can be measured just once.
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
  auto root = std::filesystem::temp_directory_path() / ("quenlow-review-bench-" + id_generate());
  auto store = store_open(root / "home").value();
  const auto workspace = root / "workspace";
  ProjectRecord record{.id = id_generate(), .path = workspace.string(), .name = "Bench"};
  std::vector<PackageRequest> requests;
  std::vector<std::string> folders;
  // A lambda called on the spot, so that TRYV can leave the set-up at the first error and main can
  // print it.
  auto prepared = [&]() -> Result<void> {
    TRYV(file_write_atomic(workspace / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n"));
    std::filesystem::create_directories(workspace / "Assets");
    std::string locked;
    for (int i = 0; i < kWorkspacePackages; ++i) {
      // Package 25 becomes repository 1, package 5: the same split as in next_in_workspace.
      int repository = i / (kWorkspacePackages / 2);
      int package = i % (kWorkspacePackages / 2);
      std::string id = package_id(repository, package);
      // Installed at 1.0.0, while the listings go up to 1.9.0, so each of the 40 packages has
      // something to update to.
      TRYV(file_write_atomic(workspace / "Packages" / id / "package.json",
                             fmt::format(R"({{"name":"{}","version":"1.0.0","vpmDependencies":{{"{}":"^1.0.0"}}}})", id,
                                         next_in_workspace(repository, package))));
      locked += fmt::format(R"({}"{}":{{"version":"1.0.0","dependencies":{{}}}})", i ? "," : "", id);
      // The empty option names no version, which leaves the choice to the review.
      requests.push_back(PackageRequest{id, "update", std::nullopt});
      // Kept for the separate fingerprint timing further down, which needs the folders relative to
      // the workspace.
      folders.push_back("Packages/" + id);
    }
    // The packages are listed under locked alone and dependencies stays empty, so the changes come
    // from the update requests and not from wishes in the manifest.
    TRYV(file_write_atomic(workspace / "Packages" / "vpm-manifest.json",
                           R"({"dependencies":{},"locked":{)" + locked + "}}"));
    return library_update(*store, [&](Library& library) -> Result<void> {
      library.projects.push_back(record);
      for (int r = 0; r < kRepositories; ++r) {
        Repository repository{.id = id_generate(), .name = fmt::format("Listing {}", r),
                              .url = fmt::format("https://x.test/{}.json", r)};
        // The cache file is named by the repository's id, so it is written before the repository
        // is moved into the library. An error here leaves the callback, and the set-up is reported
        // as failed.
        TRYV(file_write_private(repository_cache_path(*store, repository.id).value(), listing(r)));
        library.repositories.push_back(std::move(repository));
      }
      return ok();
    });
  }();
  if (!prepared) {
    std::printf("set-up failed: %s\n", prepared.error().message.c_str());
    return 1;
  }

  ReviewBuildStats stats;
  std::size_t changes = 0;
  std::string failure;
  // One timed review. An error message, once set, isn't cleared by a later good round, so a single
  // failed round is enough to stop the bench after the timings.
  auto review = [&] {
    auto plan = review_plan_build(*store, record, requests, false, std::nullopt, &stats);
    if (plan) changes = plan->changes.size();
    else failure = plan.error().message;
  };
  // One round, and before the warm ones: a second round would no longer build the catalog and
  // would hide the cost measured here.
  double first = best_ms(1, review);  // the catalog is built from the listings
  double warm = best_ms(20, review);  // the catalog is unchanged since
  if (!failure.empty()) {
    std::printf("review failed: %s\n", failure.c_str());
    return 1;
  }
  // Timed apart from the review on the same 40 folders, to show how much of the warm figure is
  // hashing.
  double hashing = best_ms(20, [&] { (void)legacy_assets_fingerprint(workspace, folders); });
  // Runs after the reviews with the listings untouched, so it measures what an unchanged catalog
  // still costs.
  double catalog = best_ms(20, [&] { (void)catalog_build(*store).value(); });

  std::printf("workspace of %d packages, %d versions in the catalog, %zu changes, %llu resolver steps\n",
              kWorkspacePackages, kRepositories * kPackagesPer * kVersionsPer, changes,
              static_cast<unsigned long long>(stats.resolution_steps));
  std::printf("review, catalog unchanged since the last one           %8.1f ms   target < 50 ms\n", warm);
  std::printf("review, first (catalog built from the cached listings)  %8.1f ms\n", first);
  std::printf("beside it: fingerprints of the %d package folders        %8.1f ms (inside the review)\n",
              kWorkspacePackages, hashing);
  std::printf("beside it: catalog build when nothing changed            %8.1f ms (inside the review)\n", catalog);

  // A catalog built to defeat the search: 20 packages of 10 versions, each
  // needing the next, and the last one chosen needing a package nobody
  // offers, so every combination fails at the bottom.
  auto hard = store_open(root / "hard-home").value();
  const auto hard_workspace = root / "hard-workspace";
  ProjectRecord hard_record{.id = id_generate(), .path = hard_workspace.string(), .name = "Hard"};
  auto hard_prepared = [&]() -> Result<void> {
    TRYV(file_write_atomic(hard_workspace / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n"));
    std::filesystem::create_directories(hard_workspace / "Assets");
    std::string packages, wanted;
    for (int i = 0; i < 20; ++i) {
      std::string id = fmt::format("example.hard.p{:02}", i);
      // The needs form a ring: p00 needs p01, and p19 needs p00 again through (19 + 1) % 20.
      std::string needs = fmt::format(R"("example.hard.p{:02}":">=1.0.0")", (i + 1) % 20);
      // Just p19 asks for the package that isn't offered, so the other 19 look solvable on their
      // own.
      if (i == 19) needs += R"(,"example.missing":">=1.0.0")";
      packages += fmt::format(R"({}"{}":{{"versions":{{)", i ? "," : "", id);
      // All ten versions carry the same needs, so choosing another one doesn't help. Trying them
      // blindly would mean up to 10^20 combinations for 20 packages.
      for (int v = 0; v < 10; ++v) {
        packages += fmt::format(R"({}"1.0.{}":{{"name":"{}","version":"1.0.{}","url":"https://x.test/{}.zip","vpmDependencies":{{{}}}}})",
                                v ? "," : "", v, id, v, id, needs);
      }
      packages += "}}";
      // The manifest asks for all 20 packages at any version, and its locked part stays empty, so
      // no earlier choice narrows the search.
      wanted += fmt::format(R"({}"{}":"*")", i ? "," : "", id);
    }
    TRYV(file_write_atomic(hard_workspace / "Packages" / "vpm-manifest.json",
                           R"({"dependencies":{)" + wanted + R"(},"locked":{}})"));
    return library_update(*hard, [&](Library& library) -> Result<void> {
      library.projects.push_back(hard_record);
      Repository repository{.id = id_generate(), .name = "Hard", .url = "https://x.test/hard.json"};
      TRYV(file_write_private(repository_cache_path(*hard, repository.id).value(),
                              R"({"name":"Hard","id":"example.hard","packages":{)" + packages + "}}"));
      library.repositories.push_back(std::move(repository));
      return ok();
    });
  }();
  if (!hard_prepared) {
    std::printf("set-up failed: %s\n", hard_prepared.error().message.c_str());
    return 1;
  }
  ReviewBuildStats hard_stats;
  std::string hard_code;
  // The request list is empty, so the wishes come from the manifest. An error is the expected
  // outcome here: its code is kept for the report and doesn't end the bench, and "a plan" would
  // show that the search found a solution after all.
  double pathological = best_ms(3, [&] {
    auto plan = review_plan_build(*hard, hard_record, {}, false, std::nullopt, &hard_stats);
    hard_code = plan ? "a plan" : plan.error().code;
  });
  std::printf("pathological catalog (20 x 10 versions, no solution): %s after %llu steps in %.1f ms   target < 10 s\n",
              hard_code.c_str(), static_cast<unsigned long long>(hard_stats.resolution_steps), pathological);
  std::filesystem::remove_all(root);
}
