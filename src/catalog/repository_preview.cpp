/*
 * Reads a listing, validates it and condenses it into a summary with counts and a digest; the
 * checking variant then compares that summary with the library. Beside this, a registry pairs
 * preview ids with shared atomic flags: begin hands out a flag, cancel sets it, and end forgets
 * it. A build notices such a flag when it is passed as options.cancel. One mutex guards both of
 * the registry's containers.
 */
#include "catalog/repository_preview.hpp"

#include <openssl/evp.h>

#include "catalog/download.hpp"
#include "catalog/listing.hpp"
#include "files/file_helpers.hpp"
#include "catalog/repository_add.hpp"
#include "core/text.hpp"

namespace quenlow {

namespace {

// Cancels nobody asks about again are forgotten past this many.
constexpr std::size_t kEarlyCancelsKept = 64;

}  // namespace

Result<RepositoryPreview> repository_preview_build(std::string_view source, const HeaderMap& headers,
                                                   const HttpOptions& options) {
  std::string address = TRY(listing_url_normalize(source));
  TRYV(listing_headers_transport_check(address, headers));
  // Not unwrapped yet: a cancelled read may come back as an ordinary failure, and the cancel check
  // below has to win over that error.
  auto read = listing_read(address, headers, options);
  // Whatever the interrupted read said, the user ended it.
  if (options.cancel && options.cancel->load(std::memory_order_acquire))
    return std::unexpected(error_new("preview_cancelled", "The check of this source was cancelled."));
  std::string bytes = TRY(std::move(read));
  Feed feed = TRY(listing_validate(bytes));

  RepositoryPreview preview;
  preview.name = std::move(feed.name);
  preview.feedId = std::move(feed.id);
  preview.packageCount = feed.packages.size();
  // Sums over packages: two packages with 3 and 1 versions give packageCount 2 and versionCount 4.
  for (const auto& [id, package] : feed.packages) preview.versionCount += package.versions.size();
  preview.digest = sha256_hex(bytes);
  // Must be worked out before the next line moves the address away.
  preview.insecure = address.starts_with("http:");
  preview.source = std::move(address);
  return preview;
}

Result<RepositoryPreview> repository_preview_check(Store& store, std::string_view source, const HeaderMap& headers,
                                                   const HttpOptions& options) {
  RepositoryPreview preview = TRY(repository_preview_build(source, headers, options));
  Library library = TRY(library_load(store));
  TRYV(library_repository_duplicate_check(library, store, preview.source, preview.feedId));
  return preview;
}

PreviewCancels::Flag PreviewCancels::begin(const std::string& id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  // Erasing uses the early cancel up, so a later preview under the same id starts with a clear
  // flag.
  if (early_.erase(id) > 0) flag->store(true);
  running_[id] = flag;
  return flag;
}

void PreviewCancels::end(const std::string& id) {
  std::lock_guard lock(mutex_);
  // Drops only the registry's reference; a preview still holding the flag can go on reading it.
  running_.erase(id);
}

void PreviewCancels::cancel(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (auto found = running_.find(id); found != running_.end()) {
    found->second->store(true, std::memory_order_release);
    return;
  }
  // Makes room first, so the set never grows past 64 entries. The set is sorted by id, so the
  // entry dropped is the lowest id, not the oldest cancel.
  if (early_.size() >= kEarlyCancelsKept) early_.erase(early_.begin());
  early_.insert(id);
}

PreviewCancels& preview_cancels_shared() {
  static PreviewCancels cancels;
  return cancels;
}

}  // namespace quenlow
