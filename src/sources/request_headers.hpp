// The request headers a package source sends with each of its downloads.
// Values are often credentials: they are kept only in the library and in the
// request itself, never logged or put into messages.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "records/repository_record.hpp"

namespace quenlow {

inline constexpr std::size_t kRequestHeadersMax = 32;
inline constexpr std::size_t kRequestHeaderValueMax = 16384;

// Lower-case header name -> value. Every value is sensitive: the download
// layer must keep it out of any debug output.
using RequestHeaderSet = std::map<std::string, std::string>;

// Checks a source's header map and builds the set its requests send.
// Errors: "repository_headers" (too many), "repository_header" (name, value).
Result<RequestHeaderSet> request_headers_check(const HeaderMap& headers);

// Request headers often carry credentials: they are never sent in the clear.
// Errors: "repository_headers_insecure" for headers with an "http:" address.
Result<void> listing_headers_transport_check(std::string_view address, const HeaderMap& headers);

}  // namespace quenlow
