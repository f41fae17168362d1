/*
 * Builds the catalog view, a sorted list of package versions from downloaded listings and local
 * package folders, and avoids parsing unchanged files again. catalog_build holds the cache's lock
 * while it loads the listings in parallel and the local manifests in turn, then makes a key of
 * what it got. If the key equals the last one, the previous view is returned; otherwise
 * view_assemble makes a new one. Views are const and share ownership of the listings and manifests
 * they point to, so they stay valid after the cache moves on. A source number counts the
 * repositories first and the local folders after them.
 */
#include "catalog/catalog.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>
#include <tuple>
#include <variant>

#include "catalog/listing.hpp"
#include "catalog/listing_cache.hpp"
#include "core/parallel.hpp"
#include "core/semver/semver.hpp"
#include "files/metadata_read.hpp"

namespace quenlow {

namespace {

// A local package's manifest, or its warning.
using LocalOutcome = std::variant<std::shared_ptr<const PackageManifest>, std::string>;

// What the cache remembers of one listing file: the parsed listing that
// the views share, or why there is none.
struct ListingEntry {
  CacheFileStamp stamp;
  std::shared_ptr<const Feed> feed;
  // Kept when the bytes failed validation, so a broken listing is not parsed again until its stamp
  // changes.
  std::string error;
};

// A failed load is kept too: its warning is repeated without another read while the stamp stays
// the same.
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
  // Compared by address, not content. An unchanged file keeps its feed object, and the last
  // build's feeds stay in the cache until the keys have been compared, so a newly parsed feed has
  // another address.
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

// Both lists keep the library's order, so swapping two repositories gives a new key. The view has
// to change then, as the order decides precedence.
struct ViewKey {
  std::vector<SourceKey> sources;
  std::vector<LocalKey> locals;
  bool operator==(const ViewKey&) const = default;
};

// One repository's listing as this build has it.
struct ListingLoad {
  std::shared_ptr<const Feed> feed;  // null: no usable listing
  std::string error;
  // Empty when the file could not be read; the cache then forgets the repository and starts afresh
  // at the next build.
  std::optional<ListingEntry> entry;  // what the cache keeps
};

// Runs inside parallel_for, so it writes nothing shared: known is only read, and all results go
// back in the returned value.
ListingLoad listing_load(const Store& store, const Repository& repository, const ListingEntry* known) {
  ListingLoad load;
  auto path = repository_cache_path(store, repository.id);
  if (!path) {
    load.error = path.error().message;
    return load;
  }
  auto cached = cached_listing_read(*path, known ? &known->stamp : nullptr);
  if (!cached) {
    // Nothing downloaded yet is a state, not a fault: the source has no error.
    if (cached.error().code != "repository_cache_missing") load.error = cached.error().message;
    return load;
  }
  // An equal stamp reuses the earlier feed object or the earlier error. Parsing again would give a
  // new address and force a new view for the same data.
  if (known && known->stamp == cached->stamp) {
    load.entry = *known;
  } else {
    ListingEntry entry{.stamp = cached->stamp};
    if (auto feed = listing_validate(cached->bytes))
      entry.feed = std::make_shared<const Feed>(std::move(*feed));
    else
      entry.error = feed.error().message;
    load.entry = std::move(entry);
  }
  load.feed = load.entry->feed;
  load.error = load.entry->error;
  return load;
}

// Follows links, so a linked package.json is tracked by the file it leads to.
CacheFileStamp stat_stamp(const std::filesystem::path& path) {
  struct stat info {};
  // A failed stat gets a stamp too, with errno as the size: a missing file gives size 2 and time
  // -1 on Linux. It stays equal while the file is missing and changes once it appears.
  if (::stat(path.c_str(), &info) != 0) return CacheFileStamp{.size = static_cast<std::uint64_t>(errno), .modified_ns = -1};
  // The change time also catches an edit that keeps the size and puts the modification time back.
  // Times are single numbers: 5 s and 20 ns give 5000000020.
  return CacheFileStamp{
      .device = static_cast<std::uint64_t>(info.st_dev),
      .inode = static_cast<std::uint64_t>(info.st_ino),
      .size = static_cast<std::uint64_t>(info.st_size),
      .modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
      .changed_ns = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec,
  };
}

LocalOutcome local_load(const std::string& folder) {
  // A failure becomes a warning that starts with the folder, so one bad local package does not
  // stop the build.
  auto fail = [&](const std::string& message) { return LocalOutcome(folder + ": " + message); };
  auto value = metadata_json_read(std::filesystem::path(folder) / "package.json");
  if (!value) return fail(value.error().message);
  auto manifest = package_manifest_deserialize(*value);
  if (!manifest) return fail(manifest.error().message);
  if (auto checked = package_manifest_validate(*manifest); !checked) return fail(checked.error().message);
  return std::make_shared<const PackageManifest>(std::move(*manifest));
}

// One candidate while the view is ordered: its manifest, its source and
// the parsed version it sorts by.
struct CandidateRef {
  // Does not own the manifest; the listings and locals passed to view_assemble keep it alive while
  // the view is put together.
  const PackageManifest* manifest = nullptr;
  std::uint32_t source = 0;
  // Parsed once per candidate, as the sort would otherwise parse two versions at each comparison.
  semver::Version version;
};

struct PairHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& pair) const {
    // The factor makes the order count: part hashes 2 and 3 give 65, and swapped they give 95.
    return std::hash<std::string_view>()(pair.first) * 31 + std::hash<std::string_view>()(pair.second);
  }
};

// listings[i] must belong to library.repositories[i] and locals[i] to library.localPackages[i];
// the source numbers rest on that.
std::shared_ptr<const CatalogView> view_assemble(const Library& library, const std::vector<ListingLoad>& listings,
                                                 const std::vector<LocalOutcome>& locals) {
  auto view = std::make_shared<CatalogView>();
  view->localPaths = library.localPackages.to_vector();
  std::size_t total = locals.size();
  for (std::size_t i = 0; i < listings.size(); ++i) {
    const Repository& repository = library.repositories[i];
    const ListingLoad& load = listings[i];
    // Disabled sources and those without a listing are shown too, so that positions match the
    // repositories. One never downloaded has cached false and no error.
    view->sources.push_back(SourceStatus{
        .id = repository.id,
        .name = repository.name,
        .enabled = repository.enabled,
        .cached = load.feed != nullptr,
        .lastFetchedAt = repository.lastFetchedAt,
        .error = load.feed || load.error.empty() ? std::nullopt : std::optional<std::string>(load.error),
    });
    // Must use the same condition as the loop that fills refs, so that the reserved size fits.
    if (load.feed && repository.enabled)
      for (const auto& [id, package] : load.feed->packages) total += package.versions.size();
  }

  std::vector<CandidateRef> refs;
  refs.reserve(total);
  for (std::size_t i = 0; i < listings.size(); ++i) {
    if (!listings[i].feed || !library.repositories[i].enabled) continue;
    for (const auto& [id, package] : listings[i].feed->packages)
      for (const auto& [version, manifest] : package.versions)
        refs.push_back(CandidateRef{&manifest, static_cast<std::uint32_t>(i), {}});
  }
  // A folder that failed leaves an empty slot, which keeps this vector's positions equal to those
  // of locals.
  std::vector<std::shared_ptr<const PackageManifest>> local_manifests(locals.size());
  for (std::size_t i = 0; i < locals.size(); ++i) {
    if (const auto* manifest = std::get_if<std::shared_ptr<const PackageManifest>>(&locals[i])) {
      local_manifests[i] = *manifest;
      // With two repositories, the second local folder gets 2 + 1 = 3; local_path takes the 2 off
      // again.
      refs.push_back(CandidateRef{manifest->get(), static_cast<std::uint32_t>(listings.size() + i), {}});
    } else {
      view->warnings.push_back(std::get<std::string>(locals[i]));
    }
  }

  // The views point into manifests that outlive the set, so no strings are copied.
  std::unordered_set<std::pair<std::string_view, std::string_view>, PairHash> seen;
  seen.reserve(refs.size());
  // Runs while refs are still in source order, so the warnings follow that order. A version found
  // in three sources gives two warnings, and all three copies stay in the view.
  for (const CandidateRef& ref : refs) {
    if (!seen.emplace(ref.manifest->name, ref.manifest->version).second)
      view->warnings.push_back(ref.manifest->name + " " + ref.manifest->version +
                               " appears in multiple sources. The first enabled source takes precedence.");
  }

  // Every version passed the listing or manifest check, so each parses.
  for (CandidateRef& ref : refs) ref.version = semver::version_parse(ref.manifest->version).value_or(semver::Version{});
  // Must be stable: copies with equal name and version keep source order, so the first enabled
  // source's copy comes first, as the warning promises.
  std::stable_sort(refs.begin(), refs.end(), [](const CandidateRef& a, const CandidateRef& b) {
    if (int by_name = a.manifest->name.compare(b.manifest->name); by_name != 0) return by_name < 0;
    // Newest first, by version rules and not as text: 1.10.0 comes before 1.9.0.
    return semver::version_compare(a.version, b.version) > 0;
  });

  view->packages.reserve(refs.size());
  for (const CandidateRef& ref : refs) {
    // Aliasing pointers: each entry keeps its listing alive, nothing is copied.
    std::shared_ptr<const PackageManifest> manifest =
        ref.source < listings.size() ? std::shared_ptr<const PackageManifest>(listings[ref.source].feed, ref.manifest)
                                     : local_manifests[ref.source - listings.size()];
    view->packages.push_back(CatalogEntry{std::move(manifest), ref.source});
  }
  return view;
}

}  // namespace

// The mutex guards all the other members. The last key and view are replaced together, so the key
// always describes that view.
struct CatalogCache::State {
  std::mutex mutex;
  std::map<std::string, ListingEntry, std::less<>> listings;  // by repository id
  std::map<std::string, LocalEntry, std::less<>> locals;      // by folder path
  std::optional<ViewKey> last_key;
  std::shared_ptr<const CatalogView> last_view;
};

CatalogCache::CatalogCache() : state(std::make_unique<State>()) {}
CatalogCache::~CatalogCache() = default;

// Built at the first call, which the language makes thread-safe, and shared by the whole process.
// Each build keeps only what its own library names, so builds for different stores could push out
// each other's entries.
CatalogCache& catalog_cache_shared() {
  static CatalogCache cache;
  return cache;
}

// The returned text belongs to this view and must not be used after it is gone. The entry must
// come from the same view, since its number is an index into sources.
std::optional<std::string_view> CatalogView::repository_id(const CatalogEntry& entry) const {
  if (is_local(entry)) return std::nullopt;
  return sources[entry.source].id;
}

std::string_view CatalogView::source_name(const CatalogEntry& entry) const {
  return is_local(entry) ? kLocalPackageSource : std::string_view(sources[entry.source].name);
}

std::optional<std::string_view> CatalogView::local_path(const CatalogEntry& entry) const {
  if (!is_local(entry)) return std::nullopt;
  // Undoes the numbering of view_assemble: with two sources, entry source 3 is localPaths[1].
  return localPaths[entry.source - sources.size()];
}

Candidate CatalogView::candidate(const CatalogEntry& entry) const {
  Candidate candidate{.manifest = *entry.manifest, .sourceName = std::string(source_name(entry))};
  // One of the two optional fields is filled for any entry: the repository id for a listed
  // package, the path for a local one.
  if (auto id = repository_id(entry)) candidate.repositoryId = std::string(*id);
  if (auto path = local_path(entry)) candidate.localPath = std::string(*path);
  return candidate;
}

// Local folders are written only through their packages; one that failed to load shows up just in
// the warnings.
std::string catalog_view_serialize(const CatalogView& view) {
  json::Writer writer(false, view.packages.size() * 512);
  writer.begin_object();
  writer.key("packages");
  writer.begin_array();
  for (const CatalogEntry& entry : view.packages) {
    writer.begin_object();
    writer.key("manifest");
    package_manifest_serialize_pretty(writer, *entry.manifest);
    writer.key("repositoryId");
    // The key is written even without a value, so each package object has the same four fields.
    if (auto id = view.repository_id(entry)) writer.string(*id); else writer.null();
    writer.key("sourceName");
    writer.string(view.source_name(entry));
    writer.key("localPath");
    if (auto path = view.local_path(entry)) writer.string(*path); else writer.null();
    writer.end_object();
  }
  writer.end_array();
  writer.key("sources");
  // raw puts the text in as it is, so it has to be one complete JSON value.
  writer.raw(json::to_json_compact(view.sources));
  writer.key("warnings");
  writer.raw(json::to_json_compact(view.warnings));
  writer.end_object();
  return writer.take();
}

Result<std::shared_ptr<const CatalogView>> catalog_build(Store& store, CatalogCache& cache) {
  Library library = TRY(library_load(store));
  CatalogCache::State& state = *cache.state;
  // Held through all the file reads, so a second caller waits and can then reuse what the first
  // one loaded.
  std::lock_guard lock(state.mutex);

  const std::size_t count = library.repositories.size();
  std::vector<const ListingEntry*> known(count, nullptr);
  for (std::size_t i = 0; i < count; ++i) {
    auto found = state.listings.find(library.repositories[i].id);
    // Points into the map, which is why state.listings must not change until the parallel loads
    // are done.
    if (found != state.listings.end()) known[i] = &found->second;
  }
  // Sized beforehand so that each task writes only its own slot and needs no lock.
  std::vector<ListingLoad> listings(count);
  // A failure returns before any state is replaced, so the cache stays as the last good build left
  // it.
  TRYV(parallel_for("catalog listing", count,
                    [&](std::size_t i) { listings[i] = listing_load(store, library.repositories[i], known[i]); }));

  std::vector<LocalOutcome> locals;
  std::map<std::string, LocalEntry, std::less<>> kept_locals;
  for (std::string_view item : library.localPackages) {
    std::string folder(item);
    // Taken before the manifest is read. If the file changes in between, the older stamp is
    // stored, and the next build sees a difference and reads again.
    CacheFileStamp stamp = stat_stamp(std::filesystem::path(folder) / "package.json");
    auto found = state.locals.find(folder);
    LocalOutcome outcome = found != state.locals.end() && found->second.stamp == stamp ? found->second.outcome : local_load(folder);
    // Filled from this library's folders alone, so a removed folder drops out of the cache.
    kept_locals.insert_or_assign(folder, LocalEntry{stamp, outcome});
    locals.push_back(std::move(outcome));
  }

  ViewKey key;
  for (std::size_t i = 0; i < count; ++i) {
    const Repository& repository = library.repositories[i];
    key.sources.push_back(SourceKey{repository.id, repository.name, repository.enabled, repository.lastFetchedAt,
                                    listings[i].feed.get(), listings[i].error});
  }
  for (std::size_t i = 0; i < locals.size(); ++i) {
    LocalKey local{std::string(library.localPackages[i]), nullptr, {}};
    if (const auto* manifest = std::get_if<std::shared_ptr<const PackageManifest>>(&locals[i]))
      local.manifest = manifest->get();
    else
      local.warning = std::get<std::string>(locals[i]);
    key.locals.push_back(std::move(local));
  }

  std::shared_ptr<const CatalogView> view = state.last_view;
  // With an equal key the caller gets the very same object as last time, and nothing is sorted or
  // checked for duplicates again.
  if (!(state.last_key && *state.last_key == key && view)) view = view_assemble(library, listings, locals);

  std::map<std::string, ListingEntry, std::less<>> kept_listings;
  // The entries are moved out only now. view_assemble does not need them, as it reads the separate
  // feed and error of each load.
  for (std::size_t i = 0; i < count; ++i)
    if (listings[i].entry) kept_listings.insert_or_assign(library.repositories[i].id, std::move(*listings[i].entry));
  // From here on the pointers in known are invalid.
  state.listings = std::move(kept_listings);
  state.locals = std::move(kept_locals);
  state.last_key = std::move(key);
  // Copied rather than moved, since the same view is returned below.
  state.last_view = view;
  return view;
}

}  // namespace quenlow
