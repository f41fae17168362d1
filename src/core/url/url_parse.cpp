// The basic URL parser: the WHATWG state machine, run over UTF-8 bytes.
// Every byte from 0x80 up is percent-encoded or handed to the host parser
// as part of its code point, so working on bytes gives the same result as
// working on code points.
#include <algorithm>

#include "core/text.hpp"
#include "core/url/url_internal.hpp"

namespace quenlow::url {
namespace {

// A full URL passes through scheme, authority, host, port, path_start, path, query and fragment;
// the other states choose a way in when parts are absent. File URLs go through file, file_slash
// and file_host instead, so they never reach the credentials or port steps.
enum class State : uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Lies outside 0 to 255, so no byte, not even 0xFF, can pass for the end of input.
constexpr int kEof = -1;

inline char ascii_lower_char(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// Where the authority (and so the host and port) ends.
inline bool is_authority_end(char c, bool special) {
  return c == '/' || c == '?' || c == '#' || (c == '\\' && special);
}

// Accepts both "C:" and "C|"; the path state turns the bar into a colon when it stores the
// segment.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// The pair must fill a whole segment: "C|/x" and "C:" pass, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_ascii_alpha(s[0]) || (s[1] != ':' && s[1] != '|')) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool is_dot_escape(std::string_view s) { return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e'; }

bool is_single_dot(std::string_view s) { return s == "." || is_dot_escape(s); }

// An escaped dot counts as a dot, so the accepted lengths are 2 (".."), 4 (".%2e", "%2e.") and 6
// ("%2e%2e"). The size tests also keep the substr calls in range.
bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  if (s.size() == 4) return (s[0] == '.' && is_dot_escape(s.substr(1))) || (is_dot_escape(s.substr(0, 3)) && s[3] == '.');
  return s.size() == 6 && is_dot_escape(s.substr(0, 3)) && is_dot_escape(s.substr(3));
}

// path[0] of a "/seg/..." path is a normalized drive letter ("C:").
bool first_segment_is_drive(std::string_view path) {
  // Only the colon form is tested, because a stored path has already had its bar replaced.
  return path.size() >= 3 && path[0] == '/' && is_ascii_alpha(path[1]) && path[2] == ':' &&
         (path.size() == 3 || path[3] == '/');
}

// Removes the last segment with its slash: "/a/b" becomes "/a", and "/a" becomes empty. A file
// path that is just a drive, "/C:", stays, so ".." cannot climb above the drive.
void shorten_path(UrlBuilder& url) {
  std::string& path = url.path;
  if (url.scheme == "file" && path.find('/', 1) == std::string::npos && first_segment_is_drive(path)) return;
  std::size_t last = path.rfind('/');
  if (last != std::string::npos) path.resize(last);
}

void set_scheme_kind(UrlBuilder& url) { url.special = is_special_scheme(url.scheme); }

// Working strings that url_parse keeps per thread. The view being parsed may point into input, so
// input must not change until run_parser returns.
struct Scratch {
  UrlBuilder url;
  std::string buffer;
  std::string input;
};

// Strips leading/trailing C0 controls and spaces, removes tabs and
// newlines, and replaces invalid UTF-8; copies only when it must.
std::string_view clean_input(std::string_view input, std::string& storage) {
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  input = input.substr(begin, end - begin);
  bool has_tab_or_newline = false, ascii = true;
  for (char c : input) {
    has_tab_or_newline |= c == '\t' || c == '\n' || c == '\r';
    ascii &= static_cast<unsigned char>(c) < 0x80;
  }
  // The result views the caller's bytes here and storage below, so both must outlive its use.
  if (!has_tab_or_newline && (ascii || utf8_is_valid(input))) return input;
  storage.clear();
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') storage.push_back(c);
  // Validity is judged after the removal, since dropping a tab can join the two halves of a split
  // sequence: C3 09 A9 becomes the valid C3 A9.
  if (!ascii && !utf8_is_valid(storage)) storage = utf8_sanitize(storage);
  return storage;
}

// Feeds byte i, or kEof at the end, to the current state. A state that leaves its byte to the next
// one does --i to cancel the loop's increment, and one that takes a whole run leaves i on the
// run's last byte. On false, url may be half filled and must not be built.
bool run_parser(std::string_view s, const Url* base, UrlBuilder& url, std::string& buffer) {
  url.reset();
  buffer.clear();
  State state = State::scheme_start;
  // Signed, because i drops to -1 when the scan has to start again at byte 0.
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(s.size());
  auto at = [&](std::ptrdiff_t k) -> int { return k >= 0 && k < n ? static_cast<unsigned char>(s[k]) : kEof; };
  auto rest = [&](std::ptrdiff_t k) { return s.substr(static_cast<std::size_t>(std::min(k, n))); };
  auto start_query = [&] {
    url.has_query = true;
    url.query.clear();
    state = State::query;
  };
  auto start_fragment = [&] {
    url.has_fragment = true;
    url.fragment.clear();
    state = State::fragment;
  };

  for (std::ptrdiff_t i = 0;; ++i) {
    const int c = at(i);
    switch (state) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower_char(c));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --i;
        }
        break;

      case State::scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower_char(c));
        } else if (c == ':') {
          url.scheme = buffer;
          buffer.clear();
          set_scheme_kind(url);
          if (url.scheme == "file") {
            state = State::file;
          } else if (url.special && base && base->scheme() == url.scheme) {
            // With a base of the same scheme, "http:x" is still a relative reference; only "//"
            // after the colon starts a new authority.
            state = State::special_relative_or_authority;
          } else if (url.special) {
            state = State::special_authority_slashes;
          } else if (at(i + 1) == '/') {
            state = State::path_or_authority;
            ++i;
          } else {
            url.opaque_path = true;
            url.path.clear();
            state = State::opaque_path;
          }
        } else {
          // What looked like a scheme had no colon, as in "docs/a", so the input is read again
          // from its first byte as a relative reference.
          buffer.clear();
          state = State::no_scheme;
          i = -1;
        }
        break;

      case State::no_scheme:
        // This test is what lets the relative states use base without a null check. A base with an
        // opaque path has no segments to resolve against, so it accepts only a fragment.
        if (!base || (base->has_opaque_path() && c != '#')) return false;
        if (base->has_opaque_path()) {
          url.scheme.assign(base->scheme());
          set_scheme_kind(url);
          url.opaque_path = true;
          url.copy_path(*base);
          url.copy_query(*base);
          start_fragment();
        } else {
          state = base->scheme() != "file" ? State::relative : State::file;
          --i;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && at(i + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++i;
        } else {
          state = State::relative;
          --i;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --i;
        }
        break;

      case State::relative:
        url.scheme.assign(base->scheme());
        set_scheme_kind(url);
        if (c == '/' || (url.special && c == '\\')) {
          state = State::relative_slash;
        } else {
          // Takes over the base's parts first, then drops what the input replaces: empty input
          // keeps path and query, and "?q" replaces the query alone.
          url.copy_authority(*base);
          url.copy_path(*base);
          url.copy_query(*base);
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != kEof) {
            // A new path also discards the base's query. For "x" against "/a/b", the path shrinks
            // to "/a" and the path state adds "/x".
            url.has_query = false;
            url.query.clear();
            shorten_path(url);
            state = State::path;
            --i;
          }
        }
        break;

      case State::relative_slash:
        if (url.special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // A single slash keeps the base's authority but not its path.
          url.copy_authority(*base);
          state = State::path;
          --i;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && at(i + 1) == '/')
          ++i;
        else
          --i;
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --i;
        }
        break;

      case State::authority: {
        // Credentials run to the last '@' of the authority; the '@' signs
        // before it are percent-encoded with the rest of the userinfo.
        std::ptrdiff_t end = i;
        while (end < n && !is_authority_end(s[end], url.special)) ++end;
        // For "a:b@c@h:80" the last '@' is at 5, so the credentials are "a:b@c": username "a",
        // password "b%40c". The scan then resumes at h, 6 bytes on.
        std::string_view authority = s.substr(i, end - i);
        std::size_t at_sign = authority.rfind('@');
        if (at_sign != std::string_view::npos) {
          std::string_view credentials = authority.substr(0, at_sign);
          std::size_t colon = credentials.find(':');
          append_encoded(url.username, credentials.substr(0, colon), kUserinfoSet);
          if (colon != std::string_view::npos) append_encoded(url.password, credentials.substr(colon + 1), kUserinfoSet);
          if (at_sign + 1 == authority.size()) return false;  // no host after the credentials
          i += static_cast<std::ptrdiff_t>(at_sign) + 1;
        }
        state = State::host;
        --i;
        break;
      }

      case State::host: {
        std::ptrdiff_t end = i;
        bool inside_brackets = false;
        // Colons inside brackets belong to an IPv6 address, so "[::1]:80" is split at index 5, not
        // at the first colon.
        for (; end < n; ++end) {
          char d = s[end];
          if ((d == ':' && !inside_brackets) || is_authority_end(d, url.special)) break;
          if (d == '[') inside_brackets = true;
          if (d == ']') inside_brackets = false;
        }
        std::string_view host = s.substr(i, end - i);
        if (at(end) == ':') {
          // A port needs a host in front of it under any scheme, while a URL without a port may
          // have an empty host if its scheme is not special.
          if (host.empty()) return false;
          if (!parse_host(host, !url.special, url.host)) return false;
          state = State::port;
          i = end;
        } else {
          if (url.special && host.empty()) return false;
          if (!parse_host(host, !url.special, url.host)) return false;
          state = State::path_start;
          i = end - 1;
        }
        break;
      }

      case State::port: {
        std::ptrdiff_t end = i;
        uint32_t port = 0;
        for (; end < n && is_ascii_digit(s[end]); ++end) {
          port = port * 10 + static_cast<uint32_t>(s[end] - '0');
          // Tested after each digit, so port never exceeds 655359 and cannot wrap, however many
          // digits follow.
          if (port > 65535) return false;
        }
        if (end < n && !is_authority_end(s[end], url.special)) return false;
        // No digits, as in "h:/", is not an error and sets no port.
        if (end > i) {
          // The scheme's default port is stored as no port, so both spellings give the same URL.
          if (default_port(url.scheme) == port)
            url.port.reset();
          else
            url.port = static_cast<uint16_t>(port);
        }
        state = State::path_start;
        i = end - 1;
        break;
      }

      case State::file:
        url.scheme = "file";
        url.special = true;
        url.host.kind = HostKind::empty;
        url.host.text.clear();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base && base->scheme() == "file") {
          url.host.kind = base->host_kind();
          url.host.text.assign(base->hostname());
          url.copy_path(*base);
          url.copy_query(*base);
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != kEof) {
            url.has_query = false;
            url.query.clear();
            // A drive letter in the input replaces the whole base path: against "/C:/a",
            // "file:D:/x" gives "/D:/x", while "b" gives "/C:/b".
            if (!starts_with_windows_drive_letter(rest(i)))
              shorten_path(url);
            else
              url.path.clear();
            state = State::path;
            --i;
          }
        } else {
          state = State::path;
          --i;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base && base->scheme() == "file") {
            url.host.kind = base->host_kind();
            url.host.text.assign(base->hostname());
            std::string_view base_path = base->pathname();
            // A path from the root stays on the base's drive: "/b" against "/C:/a" starts from
            // "/C:" and ends as "/C:/b".
            if (!starts_with_windows_drive_letter(rest(i)) && first_segment_is_drive(base_path))
              url.path.append(base_path.substr(0, 3));
          }
          state = State::path;
          --i;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --i;
          if (is_windows_drive_letter(buffer)) {
            // Drive letter quirk: the buffer carries on as the first segment.
            state = State::path;
          } else if (buffer.empty()) {
            url.host.kind = HostKind::empty;
            url.host.text.clear();
            state = State::path_start;
          } else {
            if (!parse_host(buffer, false, url.host)) return false;
            // Compared in serialised form, after parse_host; the local machine is stored as an
            // empty host.
            if (url.host.text == "localhost") {
              url.host.kind = HostKind::empty;
              url.host.text.clear();
            }
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (url.special) {
          state = State::path;
          if (c != '/' && c != '\\') --i;
        } else if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --i;
        }
        break;

      case State::path:
        if (c == kEof || c == '/' || (url.special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.special && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // A dot segment that ends the path leaves an empty last segment: "/a/b/.." becomes
            // "/a/". Before another slash nothing is added, because the next segment brings its
            // own.
            if (!slash) url.path.push_back('/');
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path.push_back('/');
          } else {
            // Only the first segment of a file path can be a drive, so a later "C|" is kept as
            // written.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back('/');
            url.path += buffer;
          }
          buffer.clear();
          if (c == '?') start_query();
          if (c == '#') start_fragment();
        } else {
          // Copy the run of bytes up to the next delimiter in one go.
          std::ptrdiff_t j = i;
          while (j < n) {
            char d = s[j];
            if (d == '/' || d == '?' || d == '#' || (d == '\\' && url.special)) break;
            ++j;
          }
          // The dot and drive tests see the segment in this encoded form, on the next pass, when c
          // is the delimiter.
          append_encoded(buffer, s.substr(i, j - i), kPathSet);
          i = j - 1;
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c == ' ') {
          int next = at(i + 1);
          // Only the space directly before the query or fragment is escaped: "x:a  ?q" stores "a
          // %20".
          if (next == '?' || next == '#')
            url.path += "%20";
          else
            url.path.push_back(' ');
        } else if (c != kEof) {
          append_encoded(url.path, static_cast<unsigned char>(c), kC0Control);
        }
        break;

      case State::query:
        if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          // A further '?' is ordinary query text; only '#' ends the query.
          std::size_t end = s.find('#', static_cast<std::size_t>(i));
          if (end == std::string_view::npos) end = s.size();
          append_encoded(url.query, s.substr(i, end - i), url.special ? kSpecialQuerySet : kQuerySet);
          i = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::fragment:
        if (c != kEof) {
          append_encoded(url.fragment, s.substr(i), kFragmentSet);
          i = n - 1;
        }
        break;
    }
    // A state that stepped back at the end leaves i at n - 1, so its successor still sees kEof.
    // The loop stops once a state has kept it.
    if (i >= n) break;
  }
  return true;
}

}  // namespace

// Percent-encoding can triple a byte, so the size cap leaves room for the result to grow.
std::optional<Url> url_parse(std::string_view input, const Url* base) {
  // Offsets into href are 32-bit.
  if (input.size() >= 0x10000000u || (base && base->href().size() >= 0x10000000u)) return std::nullopt;
  // Strings are reused between calls on a thread; run_parser resets them first, so a failed parse
  // leaves nothing behind for the next.
  thread_local Scratch scratch;
  std::string_view cleaned = clean_input(input, scratch.input);
  if (!run_parser(cleaned, base, scratch.url, scratch.buffer)) return std::nullopt;
  return scratch.url.build();
}

std::optional<Url> url_parse(std::string_view input, std::string_view base) {
  // The base becomes a Url of its own before the input is parsed, because both calls use the same
  // scratch.
  std::optional<Url> parsed_base = url_parse(base);
  if (!parsed_base) return std::nullopt;
  return url_parse(input, &*parsed_base);
}

}  // namespace quenlow::url
