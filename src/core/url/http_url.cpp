// Remote addresses: absolute http(s) URLs without credentials.
#include "core/url/url.hpp"

namespace quenlow::url {

Result<Url> http_url_parse(std::string_view text) {
  std::optional<Url> url = url_parse(text);
  if (!url) return std::unexpected(error_new("invalid_url", "Enter a complete http:// or https:// URL."));
  bool http = url->scheme() == "http" || url->scheme() == "https";
  if (!http || !url->has_host() || !url->username().empty() || !url->password().empty())
    return std::unexpected(error_new("invalid_url", "Use an HTTP or HTTPS URL without embedded login credentials."));
  return std::move(*url);
}

}  // namespace quenlow::url
