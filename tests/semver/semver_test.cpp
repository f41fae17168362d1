/*
 * Pins down, with examples written by hand, how version and range texts are parsed, ranked,
 * combined and written back. Short helpers turn texts into values and record a failure when a text
 * is refused, so most checks read as a single line. Ranges are largely judged by their canonical
 * text, which must also parse back to an equal range. The later tests build on this for
 * intersections and unions, and end with limits on the time and size of large ranges.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "core/semver/semver.hpp"

using namespace quenlow;
using namespace quenlow::semver;

namespace quenlow::semver {
// GoogleTest finds PrintTo through the namespace of the argument's type, so both overloads must
// stay in quenlow::semver for failures to show readable text.
void PrintTo(const Version& version, std::ostream* out) { *out << version_canonical(version); }
void PrintTo(const Range& range, std::ostream* out) { *out << range_canonical(range); }
}  // namespace quenlow::semver

namespace {

// Records a failure and returns an empty Version if the text is refused, so the calling test goes
// on. ASSERT_TRUE cannot be used here, as it needs a function returning void.
Version v(std::string_view text) {
  Result<Version> parsed = version_parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Version{};
}

Range r(std::string_view text) {
  Result<Range> parsed = range_parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Range{};
}

// The range comes first. Both parameters are texts, so swapping them would still compile.
bool sat(std::string_view range, std::string_view version) { return range_satisfies(r(range), v(version)); }

}  // namespace

TEST(VersionTest, ParsesCanonicalFormsAndKeepsBuild) {
  Version parsed = v("1.2.3-beta.11+build.5");
  EXPECT_EQ(parsed.major, 1u);
  EXPECT_EQ(parsed.minor, 2u);
  EXPECT_EQ(parsed.patch, 3u);
  EXPECT_EQ(parsed.prerelease, "beta.11");
  EXPECT_EQ(parsed.build, "build.5");
  EXPECT_EQ(version_canonical(parsed), "1.2.3-beta.11+build.5");
  EXPECT_EQ(version_prerelease_identifiers(parsed), (std::vector<std::string_view>{"beta", "11"}));
  EXPECT_TRUE(version_has_prerelease(parsed));
  EXPECT_FALSE(version_has_prerelease(v("1.3.0+build.5")));

  // Other spellings parse but are not canonical, which lets callers refuse them.
  EXPECT_EQ(version_canonical(v("v1.3.0")), "1.3.0");
  EXPECT_EQ(version_canonical(v(" \t1.3.0\n")), "1.3.0");
  // 2^53 - 1 is the highest number accepted; the next test refuses the number after it.
  EXPECT_EQ(version_canonical(v("9007199254740991.0.0")), "9007199254740991.0.0");
}

TEST(VersionTest, RefusesMalformedTexts) {
  // The last text holds a NUL byte and needs its explicit length of 6; taken as a plain C string
  // it would end early and be the valid "1.2.3".
  for (std::string_view text : std::initializer_list<std::string_view>{"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-01", "1.2.3-", "1.2.3+",
                                "1.2.3-a..b", "1.2.3+a_b", "V1.2.3", "=1.2.3", "vv1.2.3", "1.2.3 4", "9007199254740992.0.0",
                                "1.2.3-béta", std::string_view("1.2.3\0", 6)}) {
    Result<Version> parsed = version_parse(text);
    EXPECT_FALSE(parsed) << text;
    if (!parsed) {
      EXPECT_EQ(parsed.error().code, "semver_version");
    }
  }
  EXPECT_EQ(version_parse("1.2").error().message, "\"1.2\" is not a valid semantic version.");

  // "1.2.3-" has 6 bytes, so with 250 letters the text is exactly 256 bytes long, and one more
  // letter goes over the limit.
  std::string limit = "1.2.3-" + std::string(250, 'a');
  EXPECT_TRUE(version_parse(limit));
  Result<Version> too_long = version_parse(limit + "a");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, "A version text is limited to 256 bytes.");
}

TEST(VersionTest, PrecedenceFollowsSemVer) {
  // Each version ranks below the next one.
  std::vector<std::string_view> ordered = {
      "0.0.0-0", "0.0.0", "1.0.0-0", "1.0.0-0.0", "1.0.0-1", "1.0.0-2", "1.0.0-10", "1.0.0-99999999999999999999",
      "1.0.0-Beta", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0"};
  // Compares every pair in both directions and each version with itself. The list includes a
  // numeric identifier too large for 64 bits, which must still rank by value, and "Beta" before
  // "alpha", as capitals come first in ASCII.
  for (std::size_t i = 0; i < ordered.size(); ++i)
    for (std::size_t j = 0; j < ordered.size(); ++j) {
      int c = version_compare(v(ordered[i]), v(ordered[j]));
      EXPECT_EQ(c < 0, i < j) << ordered[i] << " vs " << ordered[j];
      EXPECT_EQ(c == 0, i == j) << ordered[i] << " vs " << ordered[j];
    }
  // Build metadata plays no part in precedence.
  EXPECT_EQ(version_compare(v("1.2.3+a"), v("1.2.3+b")), 0);
}

TEST(RangeTest, NpmPrereleaseRule) {
  // 1.2.4-beta.1 ranks above the floor, but a pre-release is admitted only if a comparator of the
  // same alternative has a pre-release of the same major, minor and patch. Here only 1.2.3 is
  // named.
  EXPECT_FALSE(sat(">=1.2.3-beta.1", "1.2.4-beta.1"));
  EXPECT_TRUE(sat(">=1.2.3-beta.1", "1.2.3-beta.2"));
  EXPECT_TRUE(sat(">=1.2.3-beta.1", "1.2.4"));
  // 2.0.0-rc.1 ranks below 2.0.0, so the second alternative fails; the first names no pre-release
  // and ends before 2.0.0's pre-releases.
  EXPECT_FALSE(sat("^1.0.0 || >=2.0.0", "2.0.0-rc.1"));
  EXPECT_TRUE(sat("^1.0.0 || >=2.0.0-rc.0", "2.0.0-rc.1"));
  // The comparator naming the pre-release must be in the same alternative.
  EXPECT_FALSE(sat(">=1.0.0 <2.0.0 || 1.5.0-rc.1", "1.5.0-rc.2"));
  EXPECT_TRUE(sat(">=1.0.0 <2.0.0 || 1.5.0-rc.1", "1.5.0-rc.1"));
  EXPECT_TRUE(sat("<=1.2.3-beta", "1.2.3-alpha"));
  EXPECT_TRUE(sat("<=1.2.3-beta", "1.2.2"));
  // 1.2.2-beta lies below the bound, but the bound names 1.2.3; the release 1.2.2 needs no such
  // match.
  EXPECT_FALSE(sat("<=1.2.3-beta", "1.2.2-beta"));
  // An update floor with the listed pre-releases appended.
  EXPECT_TRUE(sat(">=1.0.0 || 1.1.0-beta.1", "1.1.0-beta.1"));
  // "||" means the union of its alternatives, also beside "*".
  EXPECT_TRUE(sat("* || 1.1.0-beta.1", "1.1.0-beta.1"));
  EXPECT_FALSE(sat("*", "1.1.0-beta.1"));
}

TEST(RangeTest, SugarForms) {
  struct Case {
    std::string_view range;
    std::string_view canonical;
  };
  // A caret keeps the leftmost part that is not zero: ^0.2.3 ends before 0.3.0, and ^0.0.3 admits
  // just 0.0.3. A partial upper end covers all it leaves open, so "1 - 2.3" ends before 2.4.0.
  // Alternatives with no release between them merge, as 1.2.3, 1.2.4 and 1.2.5 do. A single
  // pre-release beside "*" splits the releases around it, since the text lists alternatives in
  // order.
  for (const Case& c : std::vector<Case>{
           {"^1.2.3", ">=1.2.3 <2.0.0"},
           {"^0.2.3", ">=0.2.3 <0.3.0"},
           {"^0.0.3", "0.0.3"},
           {"^1.2.3-beta.2", ">=1.2.3-beta.2 <2.0.0"},
           {"~1.2.3", ">=1.2.3 <1.3.0"},
           {"~> 1.2", ">=1.2.0 <1.3.0"},
           {"1.x", ">=1.0.0 <2.0.0"},
           {"1.2.*", ">=1.2.0 <1.3.0"},
           {"1 - 2.3", ">=1.0.0 <2.4.0"},
           {"1.2.3 - 2.3.4", ">=1.2.3 <2.3.5"},
           {"1.0.0-rc.1 - 2.0.0-rc.1", ">=1.0.0-rc.1 <=2.0.0-rc.1"},
           {">1.2", ">=1.3.0"},
           {"<=1.2", "<1.3.0"},
           {"v1.2.3+build", "1.2.3"},
           {"=1.2.3-beta", "1.2.3-beta"},
           {">1.2.3-beta", ">=1.2.3-beta.0"},
           {"", "*"},
           {"x || >=1.0.0", "*"},
           {"<0.0.0", "<0.0.0-0"},
           {">=2.0.0 <1.0.0", "<0.0.0-0"},
           {"<1.0.0 || >=1.0.0", "*"},
           {"<=1.2.3 || >=1.2.4", "*"},
           {"1.2.3 || 1.2.4 || 1.2.5", ">=1.2.3 <1.2.6"},
           {"* || 1.1.0-beta.1", "<1.1.0 || 1.1.0-beta.1 || >=1.1.0"},
           {"* || 0.0.0-beta", "0.0.0-beta || 0.0.0 || >=0.0.1"},
       }) {
    Range parsed = r(c.range);
    EXPECT_EQ(range_canonical(parsed), c.canonical) << c.range;
    EXPECT_EQ(r(range_canonical(parsed)), parsed) << c.range;
  }
}

TEST(RangeTest, RefusesMalformedRanges) {
  // ^9007199254740991.0.0 is refused although its version is valid: the upper bound would need
  // major 9007199254740992, one more than the highest accepted number.
  for (std::string_view text : {"1.x.5", "x.1", ">01.2.3", "~1.2.3beta", "1.2.3 -", "- 1.2.3", "1 - 2 - 3", ">= =1.2.3",
                                ">", "^", "~", "^>=1.0.0", "1.0.0 | 2.0.0", "^9007199254740991.0.0",
                                "1.2.3-01", "a.b.c"}) {
    Result<Range> parsed = range_parse(text);
    EXPECT_FALSE(parsed) << text;
    if (!parsed) {
      EXPECT_EQ(parsed.error().code, "semver_range");
    }
  }
  // Valid, but above the highest release.
  EXPECT_TRUE(range_is_empty(r(">9007199254740991.9007199254740991.9007199254740991")));
  EXPECT_EQ(range_parse(">=foo").error().message, "\">=foo\" is not a valid version range.");
}

TEST(RangeTest, VersionRangeSatisfies) {
  // A missing version satisfies nothing, not even "*", and a malformed range gives false instead
  // of an error.
  EXPECT_FALSE(version_range_satisfies(std::nullopt, "*"));
  EXPECT_FALSE(version_range_satisfies(v("1.0.0"), ">=1.0.0 <"));
  EXPECT_TRUE(version_range_satisfies(v("1.0.0"), "1.0.0"));
  EXPECT_TRUE(version_range_satisfies(v("1.0.0+build.7"), "1.0.0"));
  EXPECT_FALSE(version_range_satisfies(v("1.0.1"), "1.0.0"));
}

TEST(RangeTest, IntersectionOfUnityRanges) {
  Range both = range_intersect(r(">=2022.3.0"), r("<2023.0.0"));
  std::string text = range_canonical(both);
  EXPECT_EQ(text, ">=2022.3.0 <2023.0.0");
  EXPECT_EQ(r(text), both);
  EXPECT_TRUE(range_satisfies(both, v("2022.3.22")));
  EXPECT_FALSE(range_satisfies(both, v("2023.1.0")));

  // 2021.x ends before 2022.0.0 and ^2022.3.0 starts at 2022.3.0, so they share nothing.
  Range none = range_intersect(r("2021.x"), r("^2022.3.0"));
  EXPECT_TRUE(range_is_empty(none));
  // 0.0.0-0 is the lowest version there is, so nothing lies below it and the text reads back as an
  // empty range.
  EXPECT_EQ(range_canonical(none), "<0.0.0-0");
  EXPECT_TRUE(range_is_empty(r(range_canonical(none))));
  EXPECT_FALSE(range_min_version(none));

  // Intersecting with "*" keeps releases only.
  Range released = range_intersect(range_any(), r("^1.0.0-beta.1"));
  // The floor moves from 1.0.0-beta.1 up to 1.0.0, because "*" admits none of the pre-releases in
  // between.
  EXPECT_EQ(range_canonical(released), ">=1.0.0 <2.0.0");
}

TEST(RangeTest, IntersectionKeepsThePrereleaseRuleExact) {
  // Each side admits 1.5.0-rc.2 only through its own comparator naming 1.5.0.
  Range a = r(">=1.5.0-rc.1 <2.0.0");
  Range b = r(">=1.0.0 <=1.5.0-rc.3");
  Range both = range_intersect(a, b);
  EXPECT_TRUE(range_satisfies(both, v("1.5.0-rc.2")));
  EXPECT_FALSE(range_satisfies(both, v("1.5.0-rc.4")));
  // 1.5.0 ranks above all its pre-releases, so it is beyond the upper bound rc.3, while rc.2 lies
  // inside both ranges.
  EXPECT_FALSE(range_satisfies(both, v("1.5.0")));
  EXPECT_EQ(range_canonical(both), ">=1.5.0-rc.1 <=1.5.0-rc.3");
  EXPECT_EQ(*range_min_version(both), v("1.5.0-rc.1"));

  // Releases strictly between 1.0.0 and 1.0.1 do not exist; their pre-releases are not admitted.
  EXPECT_TRUE(range_is_empty(r(">1.0.0 <1.0.1")));
  // "<1.0.0" alone admits no pre-release of 1.0.0, so the two share nothing ...
  EXPECT_TRUE(range_is_empty(range_intersect(r(">1.0.0-beta"), r("<1.0.0"))));
  // ... while in one comparator set the pre-release bound lets them in.
  EXPECT_EQ(range_min_version(r(">1.0.0-beta <1.0.0")), v("1.0.0-beta.0"));

  Range joined = range_union(r("1.0.0-rc.1"), r("^1.0.0"));
  // These stay apart because 1.0.0-rc.2 lies between them and is in neither. In the next check the
  // first range takes in all pre-releases from rc.1 on, so the gap closes and the two become one.
  EXPECT_EQ(range_canonical(joined), "1.0.0-rc.1 || >=1.0.0 <2.0.0");
  EXPECT_EQ(range_canonical(range_union(r(">=1.0.0-rc.1 <1.0.0"), r("^1.0.0"))), ">=1.0.0-rc.1 <2.0.0");
}

TEST(RangeTest, ManyAlternativesStaySmall) {
  std::string odd, even;
  for (int i = 0; i < 64; ++i) {
    if (i) odd += " || ", even += " || ";
    // For i = 2 this gives ^5.0.0-rc.2 here and >=5.2.0 <=6.0.0 below. Each alternative overlaps
    // only its partner, so the intersection has 64 parts, not the 64 * 64 that pairing everything
    // could give.
    odd += "^" + std::to_string(2 * i + 1) + ".0.0-rc." + std::to_string(i);
    even += ">=" + std::to_string(2 * i + 1) + "." + std::to_string(i) + ".0 <=" + std::to_string(2 * i + 2) + ".0.0";
  }
  Range left = r(odd), right = r(even);

  // This thread's processor time, so other work on the machine adds nothing.
  auto spent = [] {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  auto start = spent();
  Range both = range_intersect(left, right);
  std::string text = range_canonical(both);
  auto elapsed = spent() - start;
  EXPECT_LT(elapsed, std::chrono::milliseconds(200));  // well under a millisecond without sanitizers
  // Allows about 40 bytes for each of the 64 alternatives.
  EXPECT_LT(text.size(), 64u * 40u);
  EXPECT_EQ(r(text), both);
  // Major 5 comes from i = 2, where the intersection starts at 5.2.0; 5.1.0 is in the left range
  // only.
  EXPECT_TRUE(range_satisfies(both, v("5.2.0")));
  EXPECT_FALSE(range_satisfies(both, v("5.1.0")));

  // A chain of 64 intersections does not grow.
  Range chained = range_any();
  // right and left take turns, so the result is complete after two steps and the other 62 must not
  // change it.
  for (int i = 0; i < 64; ++i) chained = range_intersect(chained, i % 2 ? left : right);
  EXPECT_EQ(chained, both);
  // At most one release and one pre-release interval for each of the 64 alternatives.
  EXPECT_LE(chained.releases().size() + chained.prereleases().size(), 128u);
}
