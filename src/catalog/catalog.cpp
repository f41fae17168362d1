#include "catalog/catalog.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <variant>

#include "catalog/listing.hpp"
#include "catalog/listing_cache.hpp"
#include "core/semver/semver.hpp"
#include "projects/metadata_read.hpp"

namespace quenlow {

namespace {

// A checked listing, or the text that says why there is none.
using ListingOutcome = std::variant<std::shared_ptr<const Feed>, std::string>;
// A local package's manifest, or its warning.
using LocalOutcome = std::variant<std::shared_ptr<const PackageManifest>, std::string>;

struct ListingEntry {
  CacheFileStamp stamp;
  std::shared_ptr<const Feed> feed;
  std::string error;
};

struct LocalEntry {
  CacheFileStamp stamp;
  LocalOutcome outcome;
};

// What one build saw: equal keys give an equal view.
struct SourceKey {
  std::string id;
  std::string name;
  bool enabled = true;
  std::optional<std::string> lastFetchedAt;
  const void* listing = nullptr;  // the shared feed, or null
  std::string error;
  bool operator==(const SourceKey&) const = default;
};

struct LocalKey {
  std::string path;
  const void* manifest = nullptr;
  std::string warning;
  bool operator==(const LocalKey&) const = default;
};

struct ViewKey {
  std::vector<SourceKey> sources;
  std::vector<LocalKey> locals;
  bool operator==(const ViewKey&) const = default;
};

ListingOutcome listing_load(const Store& store, const Repository& repository, const ListingEntry* known,
                            ListingEntry& fresh) {
  auto path = repository_cache_path(store, repository.id);
  if (!path) return path.error().message;
  auto cached = cached_listing_read(*path, known ? &known->stamp : nullptr);
  if (!cached) return cached.error().message;
  fresh.stamp = cached->stamp;
  if (known && known->stamp == cached->stamp) {
    fresh.feed = known->feed;
    fresh.error = known->error;
  } else if (auto feed = listing_validate(cached->bytes)) {
    fresh.feed = std::make_shared<const Feed>(std::move(*feed));
  } else {
    fresh.error = feed.error().message;
  }
  if (fresh.feed) return fresh.feed;
  return fresh.error;
}

CacheFileStamp stat_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return CacheFileStamp{.size = static_cast<std::uint64_t>(errno), .modified_ns = -1};
  return CacheFileStamp{
      .device = static_cast<std::uint64_t>(info.st_dev),
      .inode = static_cast<std::uint64_t>(info.st_ino),
      .size = static_cast<std::uint64_t>(info.st_size),
      .modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
      .changed_ns = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec,
  };
}

LocalOutcome local_load(const std::string& folder) {
  auto fail = [&](const std::string& message) { return LocalOutcome(folder + ": " + message); };
  auto value = metadata_json_read(std::filesystem::path(folder) / "package.json");
  if (!value) return fail(value.error().message);
  auto manifest = package_manifest_deserialize(*value);
  if (!manifest) return fail(manifest.error().message);
  if (auto checked = package_manifest_validate(*manifest); !checked) return fail(checked.error().message);
  return std::make_shared<const PackageManifest>(std::move(*manifest));
}

// Runs job(i) for every i below n on a few short-lived threads.
template <class F>
void run_parallel(std::size_t n, F&& job) {
  std::size_t workers = std::min<std::size_t>(n, std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
  if (workers <= 1) {
    for (std::size_t i = 0; i < n; ++i) job(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto loop = [&] {
    for (std::size_t i = next++; i < n; i = next++) job(i);
  };
  std::vector<std::jthread> threads;
  for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(loop);
  loop();
}

std::shared_ptr<const CatalogView> view_assemble(const Library& library, const std::vector<ListingOutcome>& listings,
                                                 const std::vector<LocalOutcome>& locals) {
  auto view = std::make_shared<CatalogView>();
  std::size_t total = 0;
  for (std::size_t i = 0; i < listings.size(); ++i) {
    const Repository& repository = library.repositories[i];
    const auto* feed = std::get_if<std::shared_ptr<const Feed>>(&listings[i]);
    view->sources.push_back(SourceStatus{
        .id = repository.id,
        .name = repository.name,
        .enabled = repository.enabled,
        .cached = feed != nullptr,
        .lastFetchedAt = repository.lastFetchedAt,
        .error = feed ? std::nullopt : std::optional<std::string>(std::get<std::string>(listings[i])),
    });
    if (feed && repository.enabled)
      for (const auto& [id, package] : (*feed)->packages) total += package.versions.size();
  }

  std::vector<Candidate>& candidates = view->packages;
  candidates.reserve(total + locals.size());
  for (std::size_t i = 0; i < listings.size(); ++i) {
    const Repository& repository = library.repositories[i];
    const auto* feed = std::get_if<std::shared_ptr<const Feed>>(&listings[i]);
    if (!feed || !repository.enabled) continue;
    for (const auto& [id, package] : (*feed)->packages)
      for (const auto& [version, manifest] : package.versions)
        candidates.push_back(Candidate{manifest, repository.id, repository.name, std::nullopt});
  }
  for (std::size_t i = 0; i < locals.size(); ++i) {
    if (const auto* manifest = std::get_if<std::shared_ptr<const PackageManifest>>(&locals[i]))
      candidates.push_back(Candidate{**manifest, std::nullopt, std::string(kLocalPackageSource), library.localPackages[i]});
    else
      view->warnings.push_back(std::get<std::string>(locals[i]));
  }

  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const Candidate& candidate : candidates) {
    if (!seen.emplace(candidate.manifest.name, candidate.manifest.version).second)
      view->warnings.push_back(candidate.manifest.name + " " + candidate.manifest.version +
                               " appears in multiple sources. The first enabled source takes precedence.");
  }

  // Every version passed the listing or manifest check, so each parses.
  std::vector<semver::Version> versions;
  versions.reserve(candidates.size());
  for (const Candidate& candidate : candidates)
    versions.push_back(semver::version_parse(candidate.manifest.version).value_or(semver::Version{}));
  std::vector<std::size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (int by_name = candidates[a].manifest.name.compare(candidates[b].manifest.name); by_name != 0) return by_name < 0;
    return semver::version_compare(versions[a], versions[b]) > 0;
  });
  std::vector<Candidate> sorted;
  sorted.reserve(candidates.size());
  for (std::size_t index : order) sorted.push_back(std::move(candidates[index]));
  candidates = std::move(sorted);
  return view;
}

}  // namespace

struct CatalogCache::State {
  std::mutex mutex;
  std::map<std::string, ListingEntry, std::less<>> listings;  // by repository id
  std::map<std::string, LocalEntry, std::less<>> locals;      // by folder path
  std::optional<ViewKey> last_key;
  std::shared_ptr<const CatalogView> last_view;
};

CatalogCache::CatalogCache() : state(std::make_unique<State>()) {}
CatalogCache::~CatalogCache() = default;

CatalogCache& catalog_cache_shared() {
  static CatalogCache cache;
  return cache;
}

Result<std::shared_ptr<const CatalogView>> catalog_build(Store& store, CatalogCache& cache) {
  Library library = TRY(library_load(store));
  CatalogCache::State& state = *cache.state;
  std::lock_guard lock(state.mutex);

  const std::size_t count = library.repositories.size();
  std::vector<const ListingEntry*> known(count, nullptr);
  for (std::size_t i = 0; i < count; ++i) {
    auto found = state.listings.find(library.repositories[i].id);
    if (found != state.listings.end()) known[i] = &found->second;
  }
  std::vector<ListingOutcome> listings(count);
  std::vector<std::optional<ListingEntry>> fresh(count);
  run_parallel(count, [&](std::size_t i) {
    ListingEntry entry;
    listings[i] = listing_load(store, library.repositories[i], known[i], entry);
    if (entry.feed || !entry.error.empty()) fresh[i] = std::move(entry);
  });

  std::map<std::string, ListingEntry, std::less<>> kept_listings;
  for (std::size_t i = 0; i < count; ++i)
    if (fresh[i]) kept_listings.insert_or_assign(library.repositories[i].id, std::move(*fresh[i]));
  state.listings = std::move(kept_listings);

  std::vector<LocalOutcome> locals;
  std::map<std::string, LocalEntry, std::less<>> kept_locals;
  for (const std::string& folder : library.localPackages) {
    CacheFileStamp stamp = stat_stamp(std::filesystem::path(folder) / "package.json");
    auto found = state.locals.find(folder);
    LocalOutcome outcome = found != state.locals.end() && found->second.stamp == stamp ? found->second.outcome : local_load(folder);
    kept_locals.insert_or_assign(folder, LocalEntry{stamp, outcome});
    locals.push_back(std::move(outcome));
  }
  state.locals = std::move(kept_locals);

  ViewKey key;
  for (std::size_t i = 0; i < count; ++i) {
    const Repository& repository = library.repositories[i];
    SourceKey source{repository.id, repository.name, repository.enabled, repository.lastFetchedAt, nullptr, {}};
    if (const auto* feed = std::get_if<std::shared_ptr<const Feed>>(&listings[i]))
      source.listing = feed->get();
    else
      source.error = std::get<std::string>(listings[i]);
    key.sources.push_back(std::move(source));
  }
  for (std::size_t i = 0; i < locals.size(); ++i) {
    LocalKey local{library.localPackages[i], nullptr, {}};
    if (const auto* manifest = std::get_if<std::shared_ptr<const PackageManifest>>(&locals[i]))
      local.manifest = manifest->get();
    else
      local.warning = std::get<std::string>(locals[i]);
    key.locals.push_back(std::move(local));
  }
  if (state.last_key && *state.last_key == key && state.last_view) return state.last_view;

  auto view = view_assemble(library, listings, locals);
  state.last_key = std::move(key);
  state.last_view = view;
  return view;
}

}  // namespace quenlow
