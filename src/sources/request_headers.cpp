/*
 * Validates a source's request headers and returns them keyed by lower-case name, stopping at the
 * first one that breaks a rule. The helpers judge name characters, reserved names and value bytes,
 * and request_headers_check applies them to each entry. The transport check stands apart: it looks
 * only at the address and whether headers exist, not at their content.
 */
#include "sources/request_headers.hpp"

#include <string_view>

#include "core/text.hpp"

namespace quenlow {

namespace {

// RFC 9110 token characters.
bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool header_name_valid(std::string_view name) {
  if (name.empty() || name.size() > 65535) return false;
  for (char c : name)
    if (!is_token_char(static_cast<unsigned char>(c))) return false;
  return true;
}

// Hop-by-hop and framing headers belong to the HTTP client alone.
bool header_name_refused(std::string_view lower) {
  // Compares against lower-case literals, so the caller must lower the name first.
  return lower == "host" || lower == "connection" || lower == "content-length" || lower == "transfer-encoding";
}

// Tab and bytes from 0x80 up pass, as does an empty value; CR and LF are refused, so a value
// cannot start a new header line.
bool header_value_valid(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

Result<RequestHeaderSet> request_headers_check(const HeaderMap& headers) {
  if (headers.size() > kRequestHeadersMax)
    return std::unexpected(error_new("repository_headers", "Use at most 32 request headers."));
  RequestHeaderSet set;
  for (const auto& [name, value] : headers) {
    if (!header_name_valid(name)) return std::unexpected(error_new("repository_header", "A request header name is invalid."));
    std::string lower = ascii_lower(name);
    if (header_name_refused(lower) || value.size() > kRequestHeaderValueMax)
      return std::unexpected(error_new("repository_header", "A request header is unsupported or too large."));
    // HeaderMap keeps "X-Key" and "x-key" apart, but both lower to "x-key", so the second is
    // refused here.
    if (set.contains(lower)) return std::unexpected(error_new("repository_header", "A request header name is repeated."));
    if (!header_value_valid(value))
      return std::unexpected(error_new("repository_header", "A request header contains invalid characters."));
    set.emplace(std::move(lower), value);
  }
  return set;
}

Result<void> listing_headers_transport_check(std::string_view address, const HeaderMap& headers) {
  if (!headers.empty() && ascii_lower(address.substr(0, 5)) == "http:")
    return std::unexpected(error_new("repository_headers_insecure",
                                     "Request headers are sent only over HTTPS. Use an https:// address for this "
                                     "source, or remove its request headers."));
  return ok();
}

}  // namespace quenlow
