// The Url value: layout of the serialisation, getters, and origins.
#include "core/url/url.hpp"

#include <charconv>

#include "core/url/url_internal.hpp"

namespace quenlow::url {

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

// build() reads every one of these fields, so a value left from an earlier URL would show up in
// the next one.
void UrlBuilder::reset() {
  scheme.clear();
  username.clear();
  password.clear();
  host.kind = HostKind::none;
  host.text.clear();
  port.reset();
  path.clear();
  opaque_path = false;
  has_query = false;
  query.clear();
  has_fragment = false;
  fragment.clear();
  special = false;
}

void UrlBuilder::copy_authority(const Url& base) {
  username.assign(base.username());
  password.assign(base.password());
  host.kind = base.host_kind();
  host.text.assign(base.hostname());
  port = base.port_number();
}

void UrlBuilder::copy_query(const Url& base) {
  std::optional<std::string_view> q = base.query();
  // An empty query differs from none: has_query stays true for "a?", and build() then writes the
  // '?' again.
  has_query = q.has_value();
  query.assign(q.value_or(std::string_view()));
}

Url UrlBuilder::build() const {
  Url u;
  std::string& h = u.href_;
  h.reserve(scheme.size() + username.size() + password.size() + host.text.size() + path.size() + query.size() +
            fragment.size() + 16);
  h += scheme;
  u.scheme_end_ = static_cast<uint32_t>(h.size());
  h += ':';
  auto here = [&h] { return static_cast<uint32_t>(h.size()); };
  if (host.kind != HostKind::none) {
    h += "//";
    u.username_start_ = here();
    h += username;
    u.username_end_ = here();
    if (!password.empty()) h += ':';
    u.password_start_ = here();
    h += password;
    u.password_end_ = here();
    // The '@' is written after password_end_ and before host_start_, so it belongs to neither
    // view.
    if (!username.empty() || !password.empty()) h += '@';
    u.host_start_ = here();
    h += host.text;
    u.host_end_ = here();
    if (port) {
      char digits[8];
      auto result = std::to_chars(digits, digits + sizeof digits, *port);
      h += ':';
      h.append(digits, result.ptr);
    }
    u.port_end_ = here();
  } else {
    // With no authority these offsets all meet, so the matching getters return empty views.
    u.username_start_ = u.username_end_ = u.password_start_ = u.password_end_ = here();
    u.host_start_ = u.host_end_ = u.port_end_ = here();
    // "/." keeps a path that starts with an empty segment from reading as
    // an authority when the URL is parsed again.
    if (!opaque_path && path.size() >= 2 && path[0] == '/' && path[1] == '/') h += "/.";
  }
  // Taken after any "/.", so pathname() leaves that prefix out: scheme "a" with path "//x" gives
  // href "a:/.//x" and pathname "//x".
  u.path_start_ = here();
  h += path;
  if (has_query) {
    u.query_start_ = here();
    h += '?';
    h += query;
  }
  if (has_fragment) {
    u.fragment_start_ = here();
    h += '#';
    h += fragment;
  }
  u.port_ = port;
  u.host_kind_ = host.kind;
  u.opaque_path_ = opaque_path;
  u.special_ = special;
  return u;
}

uint32_t Url::path_end() const {
  // The query comes before the fragment, so its '?' ends the path whenever there is one.
  if (query_start_ != kNone) return query_start_;
  if (fragment_start_ != kNone) return fragment_start_;
  return static_cast<uint32_t>(href_.size());
}

std::string_view Url::search() const {
  if (query_start_ == kNone) return {};
  uint32_t end = fragment_start_ != kNone ? fragment_start_ : static_cast<uint32_t>(href_.size());
  // A bare "?" gives "" here, whereas query() returns an empty but present value, so use query()
  // to tell the two cases apart.
  return end - query_start_ > 1 ? view(query_start_, end) : std::string_view();
}

std::string_view Url::hash() const {
  if (fragment_start_ == kNone || href_.size() - fragment_start_ <= 1) return {};
  return view(fragment_start_, static_cast<uint32_t>(href_.size()));
}

std::optional<std::string_view> Url::query() const {
  if (query_start_ == kNone) return std::nullopt;
  uint32_t end = fragment_start_ != kNone ? fragment_start_ : static_cast<uint32_t>(href_.size());
  return view(query_start_ + 1, end);
}

std::optional<std::string_view> Url::fragment() const {
  if (fragment_start_ == kNone) return std::nullopt;
  return view(fragment_start_ + 1, static_cast<uint32_t>(href_.size()));
}

std::optional<uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return default_port(scheme());
}

// Empty segments are kept: "/a//b/" gives "a", "", "b", "", and "/" gives one empty segment. A
// non-empty path must start with '/', as the first character is dropped unchecked. The views point
// into href_ and must not outlive this Url.
std::vector<std::string_view> Url::path_segments() const {
  std::vector<std::string_view> segments;
  if (opaque_path_) return segments;
  std::string_view path = pathname();
  while (!path.empty()) {
    path.remove_prefix(1);  // the '/' before each segment
    std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  return segments;
}

std::string url_serialize(const Url& url, bool exclude_fragment) {
  std::optional<std::string_view> fragment = url.fragment();
  if (!exclude_fragment || !fragment) return url.href();
  // The extra 1 removes the '#', so an empty fragment is cut off as well.
  return url.href().substr(0, url.href().size() - fragment->size() - 1);
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme + "://" + host;
  // A scheme without a default port yields nullopt, which equals no number, so its port is always
  // written.
  if (default_port(scheme) != port) out += ":" + std::to_string(port);
  return out;
}

bool Origin::same_origin(const Origin& other) const {
  // An opaque origin does not match even itself.
  return !opaque && !other.opaque && scheme == other.scheme && host == other.host && port == other.port;
}

Origin url_origin(const Url& url) {
  std::string_view scheme = url.scheme();
  if (scheme == "blob") {
    // The origin of the URL the blob URL wraps, when that is an http(s) URL.
    std::optional<Url> inner = url_parse(url.pathname());
    // The recursion goes one level at most, because an http(s) inner URL takes the tuple branch
    // below. Other inner URLs, and text that does not parse, give an opaque origin.
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return url_origin(*inner);
    return {};
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
    Origin origin;
    origin.opaque = false;
    origin.scheme.assign(scheme);
    origin.host.assign(url.hostname());
    origin.port = url.port_or_default().value_or(0);
    return origin;
  }
  // Schemes outside the list, "file" among them, get a default Origin, which is opaque.
  return {};
}

}  // namespace quenlow::url
