// The summary a user reviews before a repository is added: read, checked,
// counted and digested, with nothing stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/http_client.hpp"
#include "core/json/json.hpp"
#include "sources/repository_record.hpp"

namespace quenlow {

struct RepositoryPreview {
  std::string name;    // the listing's name
  std::string feedId;  // the listing's id
  std::string source;  // the normalised address an addition stores
  std::uint64_t packageCount = 0;
  std::uint64_t versionCount = 0;
  std::string digest;  // SHA-256 of the bytes exactly as read
  bool insecure = false;

  QUENLOW_JSON(RepositoryPreview, Missing::RequireNonOptional, Unknown::Ignore, name, feedId, source, packageCount,
               versionCount, digest, insecure)
};

// Errors: those of listing_url_normalize, listing_read and listing_validate.
Result<RepositoryPreview> repository_preview_build(std::string_view source, const HeaderMap& headers,
                                                   const HttpOptions& options = {});

}  // namespace quenlow
