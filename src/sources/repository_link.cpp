/*
 * Turns repository link text into a checked SourceSpec. A plain http(s) address becomes the spec
 * directly; a vcc or quenlow link must match an accepted host and path, and its query then
 * supplies the listing address and headers. Both routes finish in source_spec_check, which also
 * accepts specs built elsewhere. repository_link_read adds the transport check on top of parsing,
 * and source_link_parse serialises that stricter result.
 */
#include "sources/repository_link.hpp"



#include "core/json/json.hpp"
#include "core/text.hpp"
#include "core/url/url.hpp"
#include "sources/request_headers.hpp"

namespace quenlow {

namespace {

AppError link_error(std::string_view message) { return error_new("source_link", message); }

std::string_view trim_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

bool link_form_accepted(std::string_view scheme, const std::string& host, const std::string& path) {
  bool add_repo = path == "/addrepo" || path == "/add-repo";
  if (scheme == "vcc") return host == "vpm" && add_repo;
  if (scheme == "quenlow") return (host == "vpm" && add_repo) || (host == "source" && (path.empty() || path == "/add"));
  return false;
}

// Splits at the first colon only, so "X-Time: 10:30" gives the name "X-Time" and the value
// "10:30". The value loses leading white space but keeps any at its end.
Result<void> link_header_add(HeaderMap& headers, std::string_view entry) {
  auto colon = entry.find(':');
  if (colon == std::string_view::npos)
    return std::unexpected(error_new("source_header", "A repository-link header must contain a name and a colon."));
  std::string name = unicode_trim(entry.substr(0, colon));
  std::string value(unicode_trim_start(entry.substr(colon + 1)));
  // This catches exact repeats only; names differing in case both enter the map and are refused
  // later by request_headers_check.
  if (!headers.emplace(std::move(name), std::move(value)).second)
    return std::unexpected(error_new("source_header", "The repository link repeats a request header."));
  return ok();
}

}  // namespace

Result<SourceSpec> repository_link_parse(std::string_view text) {
  std::optional<url::Url> link = url::url_parse(text);
  if (!link) return std::unexpected(link_error("This is not a complete repository link."));

  if (link->scheme() == "http" || link->scheme() == "https") {
    SourceSpec spec{.url = link->href(), .name = std::nullopt, .headers = {}, .enabled = true};
    TRYV(source_spec_check(spec));
    return spec;
  }

  std::string host = ascii_lower(link->hostname());
  std::string path = ascii_lower(trim_trailing_slashes(link->pathname()));
  if (!link_form_accepted(link->scheme(), host, path))
    return std::unexpected(link_error("This link does not request adding a repository to Quenlow."));

  std::optional<std::string> listing;
  HeaderMap headers;
  // A link without a query yields no parameters and fails below for lack of a listing URL.
  for (auto& [name, value] : url::form_urlencoded_parse(link->query().value_or(""))) {
    if (name == "url") {
      if (listing) return std::unexpected(link_error("The repository link repeats its URL."));
      listing = std::move(value);
    } else if (name == "headers[]") {
      TRYV(link_header_add(headers, value));
    } else {
      return std::unexpected(error_new("source_link", "Unsupported repository link parameter: " + name));
    }
  }
  if (!listing) return std::unexpected(link_error("The repository link has no listing URL."));
  // source_spec_check has a branch for "file:" addresses, so without this call a link could name a
  // local listing.
  TRYV(url::http_url_parse(*listing));

  SourceSpec spec{.url = std::move(*listing), .name = std::nullopt, .headers = std::move(headers), .enabled = true};
  TRYV(source_spec_check(spec));
  return spec;
}

Result<void> source_spec_check(const SourceSpec& spec) {
  if (spec.url.starts_with("file:")) {
    std::optional<url::Url> local = url::url_parse(spec.url);
    if (!local) return std::unexpected(error_new("source_url", "Invalid local source URL."));
    // Only the address is checked here; the file is looked at when it is read.
    if (!url::file_url_to_path(*local))
      return std::unexpected(error_new("source_url", "The local source URL has no file path."));
  } else {
    TRYV(url::http_url_parse(spec.url));
  }
  // Only the verdict matters here; the lower-cased set it returns is dropped and the spec keeps
  // its header names as given.
  TRYV(request_headers_check(spec.headers));
  // The limit counts characters, not bytes, so 120 accented letters still fit.
  if (spec.name && utf8_length(*spec.name) > kSourceLabelMax)
    return std::unexpected(error_new("source_name", "Source labels can contain at most 120 characters."));
  return ok();
}

Result<SourceSpec> repository_link_read(std::string_view text) {
  SourceSpec spec = TRY(repository_link_parse(text));
  TRYV(listing_headers_transport_check(spec.url, spec.headers));
  return spec;
}

Result<std::string> source_link_parse(std::string_view input) {
  SourceSpec spec = TRY(repository_link_read(input));
  return json::to_json_compact(spec);
}

}  // namespace quenlow
