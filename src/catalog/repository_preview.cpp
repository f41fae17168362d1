#include "catalog/repository_preview.hpp"

#include <openssl/evp.h>

#include "catalog/download.hpp"
#include "catalog/listing.hpp"
#include "files/file_helpers.hpp"
#include "catalog/repository_add.hpp"
#include "core/text.hpp"

namespace quenlow {

Result<RepositoryPreview> repository_preview_build(std::string_view source, const HeaderMap& headers,
                                                   const HttpOptions& options) {
  std::string address = TRY(listing_url_normalize(source));
  TRYV(listing_headers_transport_check(address, headers));
  std::string bytes = TRY(listing_read(address, headers, options));
  Feed feed = TRY(listing_validate(bytes));

  RepositoryPreview preview;
  preview.name = std::move(feed.name);
  preview.feedId = std::move(feed.id);
  preview.packageCount = feed.packages.size();
  for (const auto& [id, package] : feed.packages) preview.versionCount += package.versions.size();
  preview.digest = sha256_hex(bytes);
  preview.insecure = address.starts_with("http:");
  preview.source = std::move(address);
  return preview;
}

}  // namespace quenlow
