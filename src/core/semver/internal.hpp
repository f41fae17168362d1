// Helpers shared by the version parser, the range parser and the interval sets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/semver/semver.hpp"

namespace quenlow::semver::detail {

// Marks a number above kMaxComponent (also the result of kMaxComponent + 1).
inline constexpr std::uint64_t kTooBig = UINT64_MAX;

// Byte length of the white-space character at `pos` (the JavaScript \s set, UTF-8), or 0.
std::size_t space_length(std::string_view text, std::size_t pos);
// `text` without leading and trailing white space (same set).
std::string_view trim(std::string_view text);

// "0" or a digit string without a leading zero; kTooBig above kMaxComponent. False when malformed.
bool parse_number(std::string_view digits, std::uint64_t& out);
bool is_identifier_char(char c);
// Dot-separated pre-release identifiers: numeric ones without leading zeros.
bool prerelease_is_valid(std::string_view text);
// Dot-separated build identifiers.
bool build_is_valid(std::string_view text);

int compare_prerelease(std::string_view left, std::string_view right);
inline bool same_tuple(const Version& a, const Version& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch;
}
inline Version release_of(const Version& v) { return Version{v.major, v.minor, v.patch, {}, {}}; }
// The lowest pre-release of a major.minor.patch: "M.m.p-0".
inline Version bucket_start(const Version& v) { return Version{v.major, v.minor, v.patch, "0", {}}; }
// The next release after a release; absent after the highest one.
std::optional<Version> next_release(const Version& release);

// Drops empty intervals, sorts by lower end and joins intervals that overlap or touch.
void normalize(std::vector<VersionInterval>& list);
std::vector<VersionInterval> intersect_lists(const std::vector<VersionInterval>& a,
                                             const std::vector<VersionInterval>& b);

}  // namespace quenlow::semver::detail
