// Adding a reviewed repository: the listing is read again and must have the
// digest the user reviewed; its bytes become the cached listing and the
// record is appended with one library update.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalog/http_client.hpp"
#include "records/repository_record.hpp"
#include "store/store.hpp"

namespace quenlow {

inline constexpr std::string_view kRepositoryAddedText = "Added a package source to your catalog.";


// Whether a listing at this normalised address with this feed id would be
// refused as one the library already holds. Errors: "repository_duplicate".
Result<void> library_repository_duplicate_check(const Library& library, const Store& store, std::string_view address,
                                                std::string_view feed_id);

// The caller holds the cache action lock. `name`, when it holds more than
// white space, names the repository (trimmed); else the listing's name, else
// the address. Answers the new repository's id. Errors: those of
// listing_url_normalize, request_headers_check, listing_read,
// listing_validate and the library update; "repository_headers_insecure",
// "repository_changed", "repository_duplicate", "file_path", "filesystem".
Result<std::string> repository_add_reviewed(Store& store, std::string_view source, const HeaderMap& headers,
                                            std::string_view expected_digest, const std::optional<std::string>& name,
                                            bool enabled, const HttpOptions& options = {});

// The caller holds the cache action lock. Checks the source description, then adds it as a
// reviewed repository with its label and enabled flag. Answers the new id.
// Errors: those of source_spec_check and repository_add_reviewed.
Result<std::string> source_spec_add(Store& store, const SourceSpec& spec, std::string_view digest,
                                    const HttpOptions& options = {});

}  // namespace quenlow
