/*
 * Turns version text into a Version, ranks versions and writes them back as text. version_parse
 * trims, reads three numbers, then checks and stores the pre-release and build parts;
 * version_compare ranks the numbers first and leaves ties to compare_prerelease. The detail
 * helpers also serve the range parser, so a change to white space, number or identifier rules
 * affects both grammars. Nothing here keeps state between calls.
 */
#include <algorithm>
#include <cstring>

#include "core/semver/internal.hpp"
#include "core/semver/semver.hpp"
#include "core/text.hpp"

namespace quenlow::semver {
namespace detail {

// Gives the byte length of the white space character at `pos`, or 0 if there is none. Positions
// past the end read as 0, so callers may loop or look ahead without a bounds check, and a cut-off
// UTF-8 sequence does not match.
std::size_t space_length(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) -> unsigned char { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
  unsigned char c = byte(pos);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c < 0x80) return 0;
  unsigned char c1 = byte(pos + 1), c2 = byte(pos + 2);
  if (c == 0xc2 && c1 == 0xa0) return 2;                                  // U+00A0
  if (c == 0xe1 && c1 == 0x9a && c2 == 0x80) return 3;                    // U+1680
  if (c == 0xe2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8a) || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf))
    return 3;                                                             // U+2000-200A, 2028, 2029, 202F
  if (c == 0xe2 && c1 == 0x81 && c2 == 0x9f) return 3;                    // U+205F
  if (c == 0xe3 && c1 == 0x80 && c2 == 0x80) return 3;                    // U+3000
  if (c == 0xef && c1 == 0xbb && c2 == 0xbf) return 3;                    // U+FEFF
  return 0;
}

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (std::size_t n = space_length(text, start)) start += n;
  // The end is found by scanning forward, since white space may take several bytes; `end` stays
  // just past the last byte that is not white space. Text of white space alone gives an empty
  // view.
  std::size_t end = start;
  for (std::size_t pos = start; pos < text.size();) {
    if (std::size_t n = space_length(text, pos)) {
      pos += n;
    } else {
      ++pos;
      end = pos;
    }
  }
  return text.substr(start, end - start);
}

// Has three outcomes: false for bad grammar ("", "01"), true with the value, or true with kTooBig.
// Callers must check for kTooBig themselves.
bool parse_number(std::string_view digits, std::uint64_t& out) {
  if (digits.empty()) return false;
  if (digits[0] == '0' && digits.size() > 1) return false;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    // Once too big, the value is left alone but the remaining digits are still checked. Before
    // that it is at most kMaxComponent, so multiplying by ten cannot overflow 64 bits.
    if (value != kTooBig) {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (value > kMaxComponent) value = kTooBig;
    }
  }
  out = value;
  return true;
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for empty text as well, so callers rule out empty identifiers first.
static bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <class Check>
static bool identifiers_valid(std::string_view text, Check check) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Empty identifiers are refused, which covers "a..b" and a trailing dot, where the last piece
    // is empty. `check` sees only non-empty identifiers of allowed characters.
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char) || !check(id)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool prerelease_is_valid(std::string_view text) {
  // Leading zeros are refused only in purely numeric identifiers: "01" fails, while "0" and "01a"
  // pass. compare_identifier relies on this.
  return identifiers_valid(text, [](std::string_view id) { return !(all_digits(id) && id.size() > 1 && id[0] == '0'); });
}

bool build_is_valid(std::string_view text) {
  return identifiers_valid(text, [](std::string_view) { return true; });
}

static int compare_identifier(std::string_view a, std::string_view b) {
  bool a_numeric = all_digits(a), b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // No leading zeros, so the longer number is the larger one.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // At equal length, text order is number order, so numeric identifiers of any length compare
    // without conversion or overflow.
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compare_prerelease(std::string_view left, std::string_view right) {
  if (left.empty() || right.empty()) {
    if (left.empty() && right.empty()) return 0;
    return left.empty() ? 1 : -1;  // a release ranks above its pre-releases
  }
  std::size_t i = 0, j = 0;
  while (true) {
    // An index beyond the size, not equal to it, marks a finished list, because each step moves
    // one past the dot or the end. For "beta" and "beta.2" both indexes become 5: the first list
    // is done, the second is not, so "beta" ranks lower.
    bool left_done = i > left.size(), right_done = j > right.size();
    if (left_done || right_done) {
      if (left_done && right_done) return 0;
      return left_done ? -1 : 1;  // the shorter list ranks lower
    }
    std::size_t left_end = std::min(left.find('.', i), left.size());
    std::size_t right_end = std::min(right.find('.', j), right.size());
    int c = compare_identifier(left.substr(i, left_end - i), right.substr(j, right_end - j));
    if (c != 0) return c;
    i = left_end + 1;
    j = right_end + 1;
  }
}

// Finds the next release that can be represented, carrying into minor or major when a number is at
// kMaxComponent. It is absent only after the highest release, and any pre-release part of the
// argument is ignored.
std::optional<Version> next_release(const Version& release) {
  if (release.patch < kMaxComponent) return Version{release.major, release.minor, release.patch + 1, {}, {}};
  if (release.minor < kMaxComponent) return Version{release.major, release.minor + 1, 0, {}, {}};
  if (release.major < kMaxComponent) return Version{release.major + 1, 0, 0, {}, {}};
  return std::nullopt;
}

}  // namespace detail

static AppError version_error(std::string_view text) {
  if (text.size() > kVersionMaxBytes)
    return error_new("semver_version", "A version text is limited to 256 bytes.");
  std::string message = "\"";
  message += utf8_sanitize(text);
  message += "\" is not a valid semantic version.";
  return error_new("semver_version", std::move(message));
}

Result<Version> version_parse(std::string_view text) {
  // Checked before trimming, so surrounding white space counts towards the limit.
  if (text.size() > kVersionMaxBytes) return std::unexpected(version_error(text));
  std::string_view rest = detail::trim(text);
  if (!rest.empty() && rest[0] == 'v') rest.remove_prefix(1);

  Version version;
  std::uint64_t* parts[3] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t end = 0;
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
    // The number is written straight into the version, so kTooBig has to be refused here before
    // the version can be returned.
    if (!detail::parse_number(rest.substr(0, end), *parts[i]) || *parts[i] == detail::kTooBig)
      return std::unexpected(version_error(text));
    rest.remove_prefix(end);
    if (i < 2) {
      if (rest.empty() || rest[0] != '.') return std::unexpected(version_error(text));
      rest.remove_prefix(1);
    }
  }
  // The "+" is looked for first because build metadata may contain "-": "1.2.3+a-b" has the build
  // "a-b" and no pre-release.
  std::size_t plus = rest.find('+');
  std::string_view pre = rest.substr(0, plus);
  if (!pre.empty()) {
    if (pre[0] != '-' || !detail::prerelease_is_valid(pre.substr(1))) return std::unexpected(version_error(text));
    version.prerelease = pre.substr(1);
  }
  if (plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    if (!detail::build_is_valid(build)) return std::unexpected(version_error(text));
    version.build = build;
  }
  return version;
}

int version_compare(const Version& left, const Version& right) {
  if (left.major != right.major) return left.major < right.major ? -1 : 1;
  if (left.minor != right.minor) return left.minor < right.minor ? -1 : 1;
  if (left.patch != right.patch) return left.patch < right.patch ? -1 : 1;
  // Versions that differ only in build compare as 0 here, yet operator== tells them apart.
  return detail::compare_prerelease(left.prerelease, right.prerelease);
}

bool version_has_prerelease(const Version& version) { return !version.prerelease.empty(); }

std::string version_canonical(const Version& version) {
  std::string text = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                     std::to_string(version.patch);
  if (!version.prerelease.empty()) text += '-' + version.prerelease;
  if (!version.build.empty()) text += '+' + version.build;
  return text;
}

std::vector<std::string_view> version_prerelease_identifiers(const Version& version) {
  std::vector<std::string_view> ids;
  std::string_view text = version.prerelease;
  // Without this check, an empty pre-release would yield one empty identifier instead of none.
  if (text.empty()) return ids;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    // The views point into version.prerelease, so the result must not outlive the version or a
    // change to that string.
    ids.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return ids;
    start = dot + 1;
  }
}

}  // namespace quenlow::semver
