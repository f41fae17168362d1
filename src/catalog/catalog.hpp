// The catalog: every package version the library can install, merged from
// the cached listings of enabled repositories and the local package folders,
// with one status per repository and the warnings of the merge.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/package_manifest.hpp"
#include "core/json/json.hpp"
#include "store/store.hpp"

namespace quenlow {

inline constexpr std::string_view kLocalPackageSource = "Local package";

struct SourceStatus {
  std::string id;
  std::string name;  // as stored in the library
  bool enabled = true;
  bool cached = false;  // the cache file was read and passed the listing check
  std::optional<std::string> lastFetchedAt;
  std::optional<std::string> error;  // why there is no usable listing

  bool operator==(const SourceStatus&) const = default;
  QUENLOW_JSON(SourceStatus, Missing::RequireNonOptional, Unknown::Ignore, id, name, enabled, cached, lastFetchedAt, error)
};

// One available package version. The manifest is shared with the parsed
// listing (or local package) it came from and never changes.
struct CatalogEntry {
  std::shared_ptr<const PackageManifest> manifest;
  // An index into CatalogView::sources, or sources.size() + an index into
  // CatalogView::localPaths for a local package.
  std::uint32_t source = 0;
};

// What callers may rely on:
// - `packages` holds only checked versions (every version parses) of enabled
//   repositories with a usable listing and of readable local packages;
// - it is ordered by name (bytes), then newest version first, and among equal
//   versions by source order (repositories in library order, then local
//   folders in list order): the first of equal versions has precedence;
// - a source with `enabled` true and `cached` false has no usable listing.
struct CatalogView {
  std::vector<CatalogEntry> packages;
  std::vector<SourceStatus> sources;     // one per repository, library order
  std::vector<std::string> localPaths;   // the local package folders, as stored
  std::vector<std::string> warnings;     // local package failures, then duplicates

  bool is_local(const CatalogEntry& entry) const { return entry.source >= sources.size(); }
  // The repository's id, or nothing for a local package.
  std::optional<std::string_view> repository_id(const CatalogEntry& entry) const;
  // The repository's name as stored, or "Local package".
  std::string_view source_name(const CatalogEntry& entry) const;
  // The folder as stored, or nothing for a repository version.
  std::optional<std::string_view> local_path(const CatalogEntry& entry) const;
  // The entry as the resolver's record (a copy of the manifest).
  Candidate candidate(const CatalogEntry& entry) const;
};

// Compact JSON: {"packages":[Candidate...],"sources":[...],"warnings":[...]}.
std::string catalog_view_serialize(const CatalogView& view);

// Parsed listings and the last view between builds, keyed by each cache
// file's identity (device, inode, size, times) and by the library's sources.
// A build that finds nothing changed answers the previous view.
class CatalogCache {
 public:
  CatalogCache();
  ~CatalogCache();
  CatalogCache(const CatalogCache&) = delete;
  CatalogCache& operator=(const CatalogCache&) = delete;

  struct State;
  std::unique_ptr<State> state;
};

// The process-wide cache catalog_build uses by default.
CatalogCache& catalog_cache_shared();

// Reads the library, then each cached listing (several at once) and each
// local package.json; never the network. The only error is a library that
// cannot be read (library_load's errors). The view is shared and immutable.
Result<std::shared_ptr<const CatalogView>> catalog_build(Store& store, CatalogCache& cache = catalog_cache_shared());

}  // namespace quenlow
