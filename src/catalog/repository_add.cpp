/*
 * Adds a repository to the library once its listing has been previewed. repository_add_reviewed
 * downloads the listing again, validates it and compares its digest with the previewed one, writes
 * the bytes to the cache, and only then updates the library, so a new entry already has its file.
 * The duplicate check runs inside that update, and a refusal there removes the cache file again.
 * source_spec_add leads a checked spec down the same path.
 */
#include "catalog/repository_add.hpp"

#include "catalog/download.hpp"
#include "catalog/listing.hpp"
#include "catalog/listing_cache.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "files/file_helpers.hpp"
#include "sources/repository_link.hpp"
#include "store/activity.hpp"

namespace quenlow {

namespace {

// Everything one add has gathered before the library update begins. listing_name is what the feed
// calls itself, name is what the caller chose, and feed_id is empty when the listing states none.
struct NewRepository {
  std::string id;
  std::string address;
  std::string listing_name;
  std::string feed_id;
  std::optional<std::string> name;
  bool enabled = true;
  HeaderMap headers;
};

// The feed id a cached listing states, or nothing when it cannot be read as
// a listing. A leading byte-order mark is not part of the document.
std::optional<std::string> cached_feed_id(const Store& store, const std::string& id) {
  auto path = repository_cache_path(store, id);
  if (!path) return std::nullopt;
  // No known stamp is passed, so the bytes are really read.
  auto cached = cached_listing_read(*path);
  if (!cached) return std::nullopt;
  std::string_view bytes = cached->bytes;
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  auto feed = json::from_json<Feed>(bytes);
  if (!feed) return std::nullopt;
  return std::move(feed->id);
}

}  // namespace

// The address must already be normalized, since only the stored ones are normalized here.
Result<void> library_repository_duplicate_check(const Library& library, const Store& store, std::string_view address,
                                                std::string_view feed_id) {
  for (const auto& repository : library.repositories) {
    // A stored address that cannot be normalized matches nothing and is passed over.
    auto stored = listing_url_normalize(repository.url);
    if (stored && *stored == address)
      return std::unexpected(error_new("repository_duplicate", "That repository is already in your catalog."));
  }
  // Without this test, two listings that state no id would both yield "" and count as duplicates.
  if (!feed_id.empty()) {
    for (const auto& repository : library.repositories) {
      if (repository.feedId == feed_id)
        return std::unexpected(
            error_new("repository_duplicate", "A repository with this feed identifier is already in your catalog."));
      // Catches an entry whose feedId is unset or differs from what its cached listing states. It
      // reads and parses a whole listing for each repository that gets this far.
      if (cached_feed_id(store, repository.id) == feed_id)
        return std::unexpected(
            error_new("repository_duplicate", "A repository with the same feed identifier is already in your catalog."));
    }
  }
  return ok();
}

namespace {

Result<std::string> library_repository_add(Library& library, const Store& store, const NewRepository& added) {
  TRYV(library_repository_duplicate_check(library, store, added.address, added.feed_id));

  Repository repository;
  repository.id = added.id;
  // The caller's name wins unless it is blank, then the listing's name, then the address. A name
  // of two spaces with a listing called "Tools" gives "Tools".
  if (added.name && !unicode_trim(*added.name).empty())
    repository.name = unicode_trim(*added.name);
  else if (!unicode_trim(added.listing_name).empty())
    repository.name = added.listing_name;
  else
    repository.name = added.address;
  repository.url = added.address;
  repository.enabled = added.enabled;
  repository.headers = added.headers;
  repository.lastFetchedAt = timestamp_now();
  // A listing without an id leaves feedId unset, not set to an empty text.
  if (!added.feed_id.empty()) repository.feedId = added.feed_id;
  library.repositories.push_back(std::move(repository));
  activity_add_fixed_text(library, "repository-add", kRepositoryAddedText, std::nullopt);
  return added.id;
}

}  // namespace

Result<std::string> repository_add_reviewed(Store& store, std::string_view source, const HeaderMap& headers,
                                            std::string_view expected_digest, const std::optional<std::string>& name,
                                            bool enabled, const HttpOptions& options) {
  // Every write into the cache folder runs under the cache action lock: what
  // a killed one left behind can go.
  temp_files_sweep(repository_cache_folder(store));
  NewRepository added;
  added.address = TRY(listing_url_normalize(source));
  TRY(request_headers_check(headers));
  // Both header checks come before the download, the first step that would send the headers.
  TRYV(listing_headers_transport_check(added.address, headers));
  std::string bytes = TRY(listing_read(added.address, headers, options));
  // Validation precedes the digest test, so a listing that is now broken reports its own error,
  // not that it changed.
  Feed feed = TRY(listing_validate(bytes));
  // The digest covers the bytes as received, a byte-order mark included. The comparison is plain
  // text, so the expected digest must be written the way sha256_hex writes it.
  if (sha256_hex(bytes) != expected_digest)
    return std::unexpected(error_new("repository_changed", "The listing changed after your preview. Review it again."));

  // The id is made here and not taken from the feed, so the server has no say in the cache file's
  // name.
  added.id = id_generate();
  added.listing_name = std::move(feed.name);
  added.feed_id = std::move(feed.id);
  added.name = name;
  added.enabled = enabled;
  added.headers = headers;
  auto cache_path = TRY(repository_cache_path(store, added.id));
  // A failed write returns before the library is touched.
  TRYV(file_write_private(cache_path, bytes));

  auto id = library_update(store, [&](Library& library) { return library_repository_add(library, store, added); });
  if (!id) {
    // The file belongs to no entry now. An error in removing it is dropped, so the caller sees why
    // the update failed.
    std::error_code ignored;
    std::filesystem::remove(cache_path, ignored);
  }
  return id;
}

Result<std::string> source_spec_add(Store& store, const SourceSpec& spec, std::string_view digest,
                                    const HttpOptions& options) {
  // The spec is checked before anything is swept, downloaded or written.
  TRY(source_spec_check(spec));
  return repository_add_reviewed(store, spec.url, spec.headers, digest, spec.name, spec.enabled, options);
}

}  // namespace quenlow
