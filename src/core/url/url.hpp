// WHATWG URLs: parsing against an optional base, serialisation, origins,
// application/x-www-form-urlencoded, and file URL <-> local path conversion.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace quenlow::url {

enum class HostKind : uint8_t { none, empty, domain, ipv4, ipv6, opaque };

// A parsed URL. It holds its serialisation and the offsets of each part, so
// every getter is a view into href() and copying a Url is one string copy.
// The getters named after the URL API (protocol, host, search, hash, ...)
// answer exactly what a browser's URL object answers.
class Url {
 public:
  const std::string& href() const { return href_; }

  // Scheme without the ':' ("https"); protocol() adds it ("https:").
  std::string_view scheme() const { return view(0, scheme_end_); }
  std::string_view protocol() const { return view(0, scheme_end_ + 1); }
  std::string_view username() const { return view(username_start_, username_end_); }
  std::string_view password() const { return view(password_start_, password_end_); }
  // Host and port as written in href ("example.com:8080"); "" without a host.
  std::string_view host() const { return view(host_start_, port_end_); }
  // Serialised host ("example.com", "1.2.3.4", "[::1]"); "" without a host.
  std::string_view hostname() const { return view(host_start_, host_end_); }
  // The explicit port as text; "" when absent or equal to the scheme's default.
  std::string_view port() const { return port_end_ > host_end_ ? view(host_end_ + 1, port_end_) : std::string_view(); }
  std::string_view pathname() const { return view(path_start_, path_end()); }
  // "?query" / "#fragment", or "" when absent or empty.
  std::string_view search() const;
  std::string_view hash() const;

  HostKind host_kind() const { return host_kind_; }
  bool has_host() const { return host_kind_ != HostKind::none; }
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const { return special_; }
  std::optional<uint16_t> port_number() const { return port_; }
  // The explicit port, else the scheme's default port (80 for http, ...).
  std::optional<uint16_t> port_or_default() const;
  // Query and fragment without their '?' / '#'; nullopt when absent.
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;
  // Path segments, percent-encoded as in href (empty for an opaque path).
  std::vector<std::string_view> path_segments() const;

  bool operator==(const Url& other) const { return href_ == other.href_; }

 private:
  friend struct UrlBuilder;
  Url() = default;
  std::string_view view(uint32_t begin, uint32_t end) const {
    return std::string_view(href_).substr(begin, end - begin);
  }
  uint32_t path_end() const;

  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  std::string href_;
  uint32_t scheme_end_ = 0;
  uint32_t username_start_ = 0, username_end_ = 0;
  uint32_t password_start_ = 0, password_end_ = 0;
  uint32_t host_start_ = 0, host_end_ = 0, port_end_ = 0;
  uint32_t path_start_ = 0;
  uint32_t query_start_ = kNone;     // index of '?'
  uint32_t fragment_start_ = kNone;  // index of '#'
  std::optional<uint16_t> port_;
  HostKind host_kind_ = HostKind::none;
  bool opaque_path_ = false;
  bool special_ = false;
};

// Basic URL parser. nullopt for input that is not a valid URL (alone or
// resolved against base).
std::optional<Url> url_parse(std::string_view input, const Url* base = nullptr);
// Same, with the base given as text; nullopt when the base does not parse.
std::optional<Url> url_parse(std::string_view input, std::string_view base);

std::string url_serialize(const Url& url, bool exclude_fragment = false);

// The scheme's default port; nullopt for "file" and non-special schemes.
std::optional<uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// An origin: a (scheme, host, port) tuple, or opaque. The port is the
// scheme's default when the URL names none.
struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;  // serialised host
  uint16_t port = 0;

  // "https://example.com", "http://a:8080", or "null" when opaque.
  std::string serialize() const;
  // Tuple origins compare by their parts; an opaque origin equals no other.
  bool same_origin(const Origin& other) const;
};

Origin url_origin(const Url& url);

// application/x-www-form-urlencoded: name/value pairs, '+' as space,
// percent-decoded, invalid UTF-8 replaced by U+FFFD.
using FormPairs = std::vector<std::pair<std::string, std::string>>;
FormPairs form_urlencoded_parse(std::string_view input);
std::string form_urlencoded_serialize(const FormPairs& pairs);

// Percent-decodes bytes ("%zz" and a lone '%' stay as they are).
std::string percent_decode(std::string_view input);

// Host parser on its own (special-scheme rules unless opaque): "EXAMPLE.com"
// -> "example.com", "0x7f.1" -> "127.0.0.1", "[::1]" -> "[::1]".
std::optional<std::string> host_parse(std::string_view input, bool opaque = false);

// A file URL without a host (or with "localhost") becomes its absolute
// path; other URLs, a remote host, or an encoded '/' or NUL in the path fail.
// Query and fragment are ignored.
Result<std::filesystem::path> file_url_to_path(const Url& url);
// An absolute path becomes a file URL with an empty host. Relative paths
// and paths that are not valid UTF-8 fail.
Result<Url> path_to_file_url(const std::filesystem::path& path);

// A listing, package or redirect address: an absolute http or https URL
// with a host and without credentials. Fragment and query are kept.
Result<Url> http_url_parse(std::string_view text);

}  // namespace quenlow::url
