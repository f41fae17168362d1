// The release HTTP client: one GET to a release address on the catalog's HTTP
// layer, following redirects by the release policy (at most five, HTTPS
// without credentials), with a 15-second connection and a 300-second request
// limit. Failures carry the client's own description of what went wrong.
#pragma once

#include <string>
#include <string_view>

#include "catalog/http_client.hpp"
#include "core/error.hpp"
#include "core/url/url.hpp"

namespace quenlow {

// Why a redirect answer is refused; nothing to follow it.
std::optional<std::string> release_redirect_policy(const url::Url& target, std::size_t chain_length);

// The options of the release client. Test builds trust their own test CA.
HttpOptions release_client_build();

// The client's text for a failed request ("error sending request for url
// (...)", "HTTP status client error (404 Not Found) for url (...)", ...).
struct ReleaseRequestFailure {
  std::string text;
};
using ReleaseResponse = std::expected<HttpResponse, ReleaseRequestFailure>;

// Sends the GET and follows redirects; a status from 400 to 599 fails.
ReleaseResponse release_request(const url::Url& address, const RequestHeaderSet& headers, const HttpOptions& options);

// "update_network" with "The release address could not be reached: " + text.
AppError release_unreachable_error(const ReleaseRequestFailure& failure);
// "update_network" with the text alone.
AppError release_request_error(const ReleaseRequestFailure& failure);

}  // namespace quenlow
