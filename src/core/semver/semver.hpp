// npm-style semantic versions and version ranges: parsing, precedence, satisfaction,
// intersection and a canonical range text that parses back to the same set of versions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quenlow::semver {

// Longest version text version_parse accepts, surrounding white space included.
inline constexpr std::size_t kVersionMaxBytes = 256;
// Largest major, minor or patch number (the largest integer a double holds exactly).
inline constexpr std::uint64_t kMaxComponent = 9007199254740991ULL;

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string prerelease;  // identifiers joined by ".", empty when there are none
  std::string build;       // identifiers joined by ".", empty when there are none

  bool operator==(const Version&) const = default;  // same text, build included
};

// Strict npm grammar: optional surrounding white space and one leading "v", then
// MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD] without leading zeros. Errors: "semver_version".
Result<Version> version_parse(std::string_view text);
// Semantic-version precedence: negative, zero or positive. Build metadata takes no part.
int version_compare(const Version& left, const Version& right);
bool version_has_prerelease(const Version& version);
// "1.2.3", "1.2.3-beta.1", "1.2.3-beta.1+build.5".
std::string version_canonical(const Version& version);
std::vector<std::string_view> version_prerelease_identifiers(const Version& version);

// The set of versions a range admits. `lo` is inclusive; `hi` absent means no upper end.
struct VersionInterval {
  Version lo;
  std::optional<Version> hi;
  bool hi_inclusive = false;

  bool operator==(const VersionInterval&) const = default;
};

// Held as two sorted lists of disjoint, non-touching intervals: release intervals [lo, hi) between releases,
// and pre-release intervals that each stay inside one major.minor.patch, the only place npm lets them match.
class Range {
 public:
  // Admits nothing.
  Range() = default;

  const std::vector<VersionInterval>& releases() const { return releases_; }
  const std::vector<VersionInterval>& prereleases() const { return prereleases_; }

  // Same set of versions (the form is normalised).
  bool operator==(const Range&) const = default;

 private:
  std::vector<VersionInterval> releases_;
  std::vector<VersionInterval> prereleases_;

  friend Range range_any();
  friend Result<Range> range_parse(std::string_view text);
  friend Range range_intersect(const Range& left, const Range& right);
  friend Range range_union(const Range& left, const Range& right);
};

// "*": every release, no pre-release.
Range range_any();
// npm range syntax: comparators (<, <=, >, >=, =), x-ranges and "*", "~", "~>", "^",
// hyphen ranges and " || ". Build metadata is ignored. Errors: "semver_range".
Result<Range> range_parse(std::string_view text);
bool range_satisfies(const Range& range, const Version& version);
// False for an absent version and for a range text that does not parse.
bool version_range_satisfies(std::optional<Version> version, std::string_view range_text);
// The versions both ranges admit.
Range range_intersect(const Range& left, const Range& right);
// The versions either range admits.
Range range_union(const Range& left, const Range& right);
bool range_is_empty(const Range& range);
// Lowest admitted version; absent for an empty range.
std::optional<Version> range_min_version(const Range& range);
// A range text with the same meaning for this parser and for npm's: "*", "<0.0.0-0" when empty,
// otherwise comparator sets such as ">=1.2.3 <2.0.0" joined by " || ".
std::string range_canonical(const Range& range);

}  // namespace quenlow::semver
