// The node-semver test tables, read from the shared fixtures folder.
//
// Rows that do not apply, because Quenlow reads versions and ranges in npm's default (strict) mode only:
// - rows whose options turn on "loose" mode (true, {"loose": true} and other truthy values such as 420):
//   loose mode reads "=1.2.3", "1.2.3beta" and "01.02.03" as versions, spellings that no caller asks for;
// - rows with {"includePrerelease": true}: no caller lets "*" or "^1.0.0" admit pre-releases.
// Tables for operations no caller has:
// - version-gt-range / version-lt-range ask whether a version lies above / below a whole range. Their
//   strict rows are still used: a version above or below a range never satisfies it.
// - version-not-gt-range / version-not-lt-range have no consequence for the operations we offer.
// range-parse rows give npm's own rewriting of a range; ours differs in spelling ("<2.0.0" for
// "<2.0.0-0"), so each row checks that both texts admit the same versions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/semver/semver.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using namespace quenlow::semver;
using nlohmann::json;

namespace {

json table(const std::string& name) {
  std::filesystem::path path = test::fixtures_dir() / "semver" / name;
  if (!std::filesystem::exists(path)) return nullptr;
  return json::parse(test::read_file(path));
}

bool js_truthy(const json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) return !value.get<std::string>().empty();
  return true;
}

// npm's option argument at `index`: an object keeps its "loose" and "includePrerelease"; any other
// truthy value means loose mode.
bool strict_row(const json& row, std::size_t index) {
  if (row.size() <= index) return true;
  const json& options = row[index];
  if (options.is_object())
    return !js_truthy(options.value("loose", json())) && !js_truthy(options.value("includePrerelease", json()));
  return !js_truthy(options);
}

std::optional<Version> version_of(const json& value) {
  if (!value.is_string()) return std::nullopt;
  Result<Version> parsed = version_parse(value.get<std::string>());
  return parsed ? std::optional<Version>(*parsed) : std::nullopt;
}

#define LOAD_TABLE(var, name)                                     \
  QUENLOW_NEED_FIXTURE(test::fixtures_dir() / "semver" / name);   \
  json var = table(name);                                         \
  std::size_t applied = 0;

}  // namespace

TEST(SemverFixtures, Comparisons) {
  LOAD_TABLE(rows, "comparisons.json");
  for (const json& row : rows) {
    if (!strict_row(row, 2)) continue;
    ++applied;
    Version a = *version_of(row[0]), b = *version_of(row[1]);
    EXPECT_GT(version_compare(a, b), 0) << row.dump();
    EXPECT_LT(version_compare(b, a), 0) << row.dump();
  }
  EXPECT_GT(applied, 10u);
}

TEST(SemverFixtures, Equality) {
  LOAD_TABLE(rows, "equality.json");
  for (const json& row : rows) {
    if (!strict_row(row, 2)) continue;
    ++applied;
    std::optional<Version> a = version_of(row[0]), b = version_of(row[1]);
    ASSERT_TRUE(a && b) << row.dump();
    EXPECT_EQ(version_compare(*a, *b), 0) << row.dump();
  }
  EXPECT_EQ(applied, 3u);
}

TEST(SemverFixtures, ValidVersions) {
  LOAD_TABLE(rows, "valid-versions.json");
  for (const json& row : rows) {
    ++applied;
    std::optional<Version> parsed = version_of(row[0]);
    ASSERT_TRUE(parsed) << row.dump();
    EXPECT_EQ(parsed->major, row[1].get<std::uint64_t>());
    EXPECT_EQ(parsed->minor, row[2].get<std::uint64_t>());
    EXPECT_EQ(parsed->patch, row[3].get<std::uint64_t>());
    std::vector<std::string> pre;
    for (const json& id : row[4]) pre.push_back(id.is_string() ? id.get<std::string>() : std::to_string(id.get<long long>()));
    std::vector<std::string_view> ids = version_prerelease_identifiers(*parsed);
    std::vector<std::string> got(ids.begin(), ids.end());
    EXPECT_EQ(got, pre) << row.dump();
    std::string build;
    for (const json& id : row[5]) build += (build.empty() ? "" : ".") + id.get<std::string>();
    EXPECT_EQ(parsed->build, build) << row.dump();
  }
  EXPECT_EQ(applied, rows.size());
}

TEST(SemverFixtures, InvalidVersions) {
  LOAD_TABLE(rows, "invalid-versions.json");
  for (const json& row : rows) {
    ++applied;  // loose mode refuses these too, so every row applies
    EXPECT_FALSE(version_of(row[0])) << row.dump();
  }
  EXPECT_EQ(applied, rows.size());
}

TEST(SemverFixtures, RangeIncludeAndExclude) {
  for (auto [name, expected] : {std::pair{"range-include.json", true}, std::pair{"range-exclude.json", false}}) {
    LOAD_TABLE(rows, name);
    for (const json& row : rows) {
      if (!strict_row(row, 2)) continue;
      ++applied;
      EXPECT_EQ(version_range_satisfies(version_of(row[1]), row[0].get<std::string>()), expected) << name << row.dump();
    }
    EXPECT_GT(applied, 50u) << name;
  }
}

TEST(SemverFixtures, RangeParse) {
  LOAD_TABLE(rows, "range-parse.json");
  for (const json& row : rows) {
    if (!strict_row(row, 2)) continue;
    ++applied;
    Result<Range> parsed = range_parse(row[0].get<std::string>());
    if (row[1].is_null()) {
      EXPECT_FALSE(parsed) << row.dump();
      continue;
    }
    ASSERT_TRUE(parsed) << row.dump() << " " << parsed.error().message;
    Result<Range> npm_form = range_parse(row[1].get<std::string>());
    ASSERT_TRUE(npm_form) << row.dump();
    EXPECT_EQ(*parsed, *npm_form) << row.dump() << " ours: " << range_canonical(*parsed);
    Result<Range> again = range_parse(range_canonical(*parsed));
    ASSERT_TRUE(again) << row.dump();
    EXPECT_EQ(*again, *parsed) << row.dump();
  }
  EXPECT_GT(applied, 90u);
}

TEST(SemverFixtures, RangeIntersection) {
  LOAD_TABLE(rows, "range-intersection.json");
  for (const json& row : rows) {
    ++applied;
    Range a = *range_parse(row[0].get<std::string>()), b = *range_parse(row[1].get<std::string>());
    EXPECT_EQ(!range_is_empty(range_intersect(a, b)), row[2].get<bool>()) << row.dump();
    EXPECT_EQ(range_intersect(a, b), range_intersect(b, a)) << row.dump();
  }
  EXPECT_EQ(applied, rows.size());
}

TEST(SemverFixtures, VersionsOutsideARangeDoNotSatisfyIt) {
  for (const char* name : {"version-gt-range.json", "version-lt-range.json"}) {
    LOAD_TABLE(rows, name);
    for (const json& row : rows) {
      if (!strict_row(row, 2)) continue;
      ++applied;
      EXPECT_FALSE(version_range_satisfies(version_of(row[1]), row[0].get<std::string>())) << name << row.dump();
    }
    EXPECT_GT(applied, 40u) << name;
  }
}
