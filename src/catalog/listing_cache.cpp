/*
 * Maps a repository id to its cache file and reads that file with a stamp of its identity. Stamp
 * and bytes come from one open descriptor, so replacing the path in the meantime cannot mix two
 * files. A caller that kept the stamp of an earlier read passes it in, and an unchanged file then
 * costs one open and one fstat.
 */
#include "catalog/listing_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "catalog/download.hpp"
#include "platform/fs.hpp"

namespace quenlow {

namespace {

AppError cache_error(std::string text) { return error_new("repository_cache", "No usable cache: " + text); }

// The user can act on why a cache file cannot be opened, not on errno text.
AppError cache_open_error(int error) {
  if (error == ENOENT || error == ENOTDIR)
    return error_new("repository_cache_missing", "No usable cache: This source has not been downloaded yet.");
  // With O_NOFOLLOW, open reports a link as the last path component this way.
  if (error == ELOOP) return cache_error("The cached listing is not a regular file.");
  return cache_error("The cached listing could not be read. Refresh this source.");
}

}  // namespace

std::filesystem::path repository_cache_folder(const Store& store) { return store.path / "repository-cache"; }

Result<std::filesystem::path> repository_cache_path(const Store& store, std::string_view id) {
  // The explicit length of 3 keeps the NUL in the search set; as a plain C string the set would
  // end before it. The leading-dot test covers "." and ".." too.
  bool plain = !id.empty() && !id.starts_with('.') && id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
  if (!plain) return std::unexpected(error_new("repository_id", "This repository identifier cannot name a cache file."));
  return repository_cache_folder(store) / (std::string(id) + ".json");
}

Result<CachedListing> cached_listing_read(const std::filesystem::path& path, const CacheFileStamp* known) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the file type
  // test below then refuses it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) return std::unexpected(cache_open_error(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(cache_open_error(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(cache_error("The cached listing is not a regular file."));

  CachedListing listing;
  listing.stamp = CacheFileStamp{
      .device = static_cast<std::uint64_t>(info.st_dev),
      .inode = static_cast<std::uint64_t>(info.st_ino),
      .size = static_cast<std::uint64_t>(info.st_size),
      .modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
      .changed_ns = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec,
  };
  // The bytes stay empty here, as they do for an empty file, so the caller has to compare stamps
  // to tell the two apart.
  if (known && *known == listing.stamp) return listing;
  const auto too_large = [] { return cache_error("The listing exceeds the 16 MB metadata limit."); };
  // Tested before the buffer is sized, so an oversized file costs no memory.
  if (listing.stamp.size > kListingLimit) return std::unexpected(too_large());

  // The size can change under us: read to the end, one byte past the limit at most.
  listing.bytes.resize(listing.stamp.size + 1);
  // The buffer has one spare byte: a 100-byte file fills 100 of 101, and the next read returns 0
  // without any growth.
  std::size_t filled = 0;
  for (;;) {
    // A full buffer must grow before the next read, because a read of zero bytes would return 0
    // and look like the end of the file.
    if (filled == listing.bytes.size()) {
      if (filled > kListingLimit) return std::unexpected(too_large());
      // A full buffer of 101 bytes grows to 4298. The cap of one byte past the limit is what lets
      // the test above notice a file that is too long.
      listing.bytes.resize(std::min<std::size_t>(filled * 2 + 4096, kListingLimit + 1));
    }
    ssize_t got = ::read(fd.get(), listing.bytes.data() + filled, listing.bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(cache_open_error(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > kListingLimit) return std::unexpected(too_large());
  listing.bytes.resize(filled);
  return listing;
}

}  // namespace quenlow
