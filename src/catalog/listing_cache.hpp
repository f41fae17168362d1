// The listing cache: one file per repository in "repository-cache", named
// by the repository's id and holding the listing bytes exactly as read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "store/store.hpp"

namespace quenlow {

std::filesystem::path repository_cache_folder(const Store& store);

// <data>/repository-cache/<id>.json. An id that is not one plain file name
// (empty, a dot name, a separator or NUL in it) is refused with
// "repository_id", so a hand-edited library cannot point outside the folder.
Result<std::filesystem::path> repository_cache_path(const Store& store, std::string_view id);

// Identity of a cache file as one open saw it: a replace makes a new inode,
// so an equal stamp means the bytes are those read before.
struct CacheFileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const CacheFileStamp&) const = default;
};

struct CachedListing {
  CacheFileStamp stamp;
  std::string bytes;  // empty when the read was skipped (see below)
};

// Reads a cached listing, at most 16 MiB, only from a regular file that is
// not a link. When `known` equals the file's stamp, the bytes are not read.
// Errors: "repository_cache_missing" when there is no file (never
// downloaded, or cleared); "repository_cache" with "No usable cache: " and
// why, in words the user can act on.
Result<CachedListing> cached_listing_read(const std::filesystem::path& path, const CacheFileStamp* known = nullptr);

}  // namespace quenlow
