// The two disposable caches of the data directory (package downloads and
// source listings): a review of each with a fingerprint of exactly what was
// seen, and a clearing that deletes only files still equal to the review.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "store/store.hpp"

namespace quenlow {

enum class CacheKind { packages, sources };
QUENLOW_JSON_ENUM(CacheKind, "packages", "sources")

inline constexpr std::size_t kCacheFileLimit = 100000;

// One reviewed ordinary file of a cache folder.
struct CacheEntry {
  std::string name;
  uint64_t bytes = 0;
  std::optional<uint64_t> modified;  // ns since 1970; none before it
};

struct CacheCategory {
  std::string kind;
  std::string label;
  std::string path;
  uint64_t bytes = 0;
  uint64_t files = 0;
  bool canClear = false;
  std::optional<std::string> reason;
  std::string fingerprint;
  QUENLOW_JSON(CacheCategory, Missing::Default, Unknown::Ignore, kind, label, path, bytes, files, canClear, reason,
               fingerprint)
};

struct CacheReview {
  CacheCategory category;
  std::vector<CacheEntry> entries;  // by name, byte order
  std::filesystem::path root;       // canonical data directory
  std::filesystem::path folder;     // root joined with the cache folder name
};

struct CacheInventory {
  std::vector<CacheCategory> categories;
  std::string dataDirectory;
  std::optional<std::string> busyReason;
  QUENLOW_JSON(CacheInventory, Missing::Default, Unknown::Ignore, categories, dataDirectory, busyReason)
};

struct CacheClearResult {
  uint64_t removedBytes = 0;
  uint64_t removedFiles = 0;
  std::vector<std::string> errors;
  QUENLOW_JSON(CacheClearResult, Missing::Default, Unknown::Ignore, removedBytes, removedFiles, errors)
};

// The canonical path when it exists, else a lexically normalised one, as a
// lower-case key with "/" separators.
std::string cache_location_key(const std::filesystem::path& path);

Result<CacheReview> cache_inspect(Store& store, CacheKind kind);
// Both categories ("packages", then "sources"); busyReason left empty.
Result<CacheInventory> cache_inventory_build(Store& store);
// `before_each` runs before each file is checked and deleted (tests change
// files there).
Result<CacheClearResult> cache_category_clear(Store& store, CacheKind kind, const std::string& fingerprint,
                                              const std::function<void(const CacheEntry&)>& before_each = {});

}  // namespace quenlow
