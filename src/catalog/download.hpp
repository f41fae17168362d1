// Downloads of listings and package archives, with the application's own
// redirect rules, and reads of repository listings from the network or a
// local file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/http_client.hpp"
#include "core/error.hpp"
#include "records/repository_record.hpp"

namespace quenlow {

inline constexpr int kRedirectsMax = 5;
inline constexpr std::uint64_t kListingLimit = 16777216;  // 16 MiB

// A GET with the source's headers that follows at most five redirects and
// answers only a success status; the body is not read yet. Source headers
// are dropped for good after the first hop to another origin, and HTTPS is
// never redirected to HTTP. Errors: those of http_url_parse and
// request_headers_check, "http_client", "download_failed", "http_status",
// "redirect".
Result<HttpResponse> download_open(std::string_view address, const HeaderMap& headers, const HttpOptions& options = {});

// The listing's bytes, at most 16 MiB, from a "file:" address or a
// download (bounded as a whole by the listing time limit). Errors: those of
// download_open, "repository_file", "filesystem", "repository_read",
// "repository_size".
Result<std::string> listing_read(std::string_view address, const HeaderMap& headers, const HttpOptions& options = {});

// The form a listing address is stored and compared in: the file URL of the
// canonical path, or the http(s) URL without its fragment. Errors: those of
// http_url_parse, "source_url", "filesystem".
Result<std::string> listing_url_normalize(std::string_view address);

}  // namespace quenlow
