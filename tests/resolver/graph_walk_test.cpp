/*
 * Runs the dependency walk over small catalogs built in memory and compares the selection or the
 * failure text. Short specs become candidates, are grouped and sorted per package, and go into a
 * context together with the removed ids and the Unity version. In these tests an unsolvable graph
 * is still a value, with solved false and the reason left in the context, while exceeding a limit
 * is an error. The context collects steps, visited states and the last failure, so each walk gets
 * a new one. The last tests use real listings and check the requirement map by itself.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "catalog/listing.hpp"
#include "core/semver/semver.hpp"
#include "resolver/graph_walk.hpp"
#include "resolver/requirements.hpp"
#include "support/paths.hpp"

namespace quenlow {
namespace {

// Filled by position in the tables, so the field order matters: {"com.a", "1.0.0", {}, {},
// "2019.4"} has no dependencies, replaces nothing and needs Unity 2019.4. The defaults let most
// entries stop after the version.
struct Spec {
  std::string id;
  std::string version;
  std::map<std::string, std::string> deps = {};
  // Ids of the packages this one replaces: once it is selected, they drop out of the selection.
  std::vector<std::string> legacy = {};
  std::optional<std::string> unity = std::nullopt;
};

Candidate make(const Spec& spec) {
  Candidate c;
  c.manifest.name = spec.id;
  c.manifest.version = spec.version;
  c.manifest.vpmDependencies = spec.deps;
  c.manifest.legacyPackages = spec.legacy;
  c.manifest.unity = spec.unity;
  c.repositoryId = "repo";
  c.sourceName = "Repo";
  return c;
}

// The catalogs may name versions in any order, so each list is sorted, highest version first,
// before a walk gets it.
CandidateLists lists_of(const std::vector<Spec>& specs) {
  CandidateLists lists;
  for (const auto& spec : specs) lists[spec.id].push_back(make(spec));
  for (auto& [id, list] : lists) candidate_list_sort(list);
  return lists;
}

UnityVersion unity2022() { return *unity_version_parse("2022.3.22f1"); }

std::string picked(const ResolutionOutcome& outcome) {
  std::string out;
  for (const auto& [id, c] : outcome.selection) out += (out.empty() ? "" : " ") + id + "@" + c.manifest.version;
  return out;
}

struct WalkCase {
  const char* name;
  std::vector<Spec> catalog;
  std::map<std::string, std::string> deps;
  // Ids the user wants gone; the walk fails if a selected package still requires one of them.
  std::set<std::string> removed;
  const char* expected;  // the selection, or the failure message prefixed with "!"
};

TEST(GraphWalk, SelectsOrExplains) {
  // In "backtracks to an older requirer", com.b 2.0.0 needs com.a ^2.0.0 while the workspace wants
  // ^1.0.0, and no version meets both. The walk drops to com.b 1.0.0, and com.a 1.5.0 then fits
  // both ranges. In "removal still required", com.a and com.c both need com.b, but the message
  // names just the first.
  const std::vector<WalkCase> cases = {
      {"empty", {}, {}, {}, ""},
      {"newest that fits",
       {{"com.a", "1.0.0"}, {"com.a", "1.2.0"}, {"com.a", "2.0.0"}},
       {{"com.a", "^1.0.0"}},
       {},
       "com.a@1.2.0"},
      {"conflict names requirements and Unity",
       {{"com.a", "1.1.0", {{"com.b", ">=2.0.0"}}}, {"com.b", "1.0.0"}},
       {{"com.a", "1.1.0"}},
       {},
       "!No compatible version of com.b satisfies >=2.0.0 (Required by com.a 1.1.0) for Unity 2022.3.22f1. Check "
       "enabled sources and editor compatibility."},
      {"no list at all",
       {},
       {{"com.x", "^1.0.0"}},
       {},
       "!No compatible version of com.x satisfies ^1.0.0 (Workspace dependency) for Unity 2022.3.22f1. Check enabled "
       "sources and editor compatibility."},
      {"removal still required",
       {{"com.a", "1.0.0", {{"com.b", "^1.0.0"}}}, {"com.c", "1.0.0", {{"com.b", "^1.0.0"}}}, {"com.b", "1.0.0"}},
       {{"com.a", "1.0.0"}, {"com.c", "1.0.0"}},
       {"com.b"},
       "!com.b cannot be removed because Required by com.a 1.0.0."},
      {"backtracks to an older requirer",
       {{"com.b", "2.0.0", {{"com.a", "^2.0.0"}}}, {"com.b", "1.0.0", {{"com.a", "^1.0.0"}}}, {"com.a", "1.5.0"},
        {"com.a", "2.0.0"}},
       {{"com.a", "^1.0.0"}, {"com.b", "*"}},
       {},
       "com.a@1.5.0 com.b@1.0.0"},
      {"a selected version is retested by later requirements",
       {{"com.a", "1.0.0"}, {"com.a", "1.1.0"}, {"com.z", "1.0.0", {{"com.a", "1.0.0"}}}},
       {{"com.a", "^1.0.0"}, {"com.z", "1.0.0"}},
       {},
       "com.a@1.0.0 com.z@1.0.0"},
      {"Unity minimum filters",
       {{"com.a", "1.0.0", {}, {}, "2019.4"}, {"com.a", "2.0.0", {}, {}, "2023.1"}},
       {{"com.a", "*"}},
       {},
       "com.a@1.0.0"},
      {"replacement drops the old package",
       {{"com.new", "1.0.0", {}, {"com.old"}}, {"com.old", "1.0.0"}},
       {{"com.new", "1.0.0"}, {"com.old", "1.0.0"}},
       {},
       "com.new@1.0.0"},
      {"replaced package still required",
       {{"com.new", "1.0.0", {}, {"com.old"}}, {"com.old", "1.0.0"}, {"com.user", "1.0.0", {{"com.old", "*"}}}},
       {{"com.new", "1.0.0"}, {"com.user", "1.0.0"}},
       {},
       "!com.old cannot be removed because Required by com.user 1.0.0."},
      {"last dead end is reported",
       {{"com.a", "2.0.0", {{"com.c", "^2.0.0"}}}, {"com.a", "1.0.0", {{"com.d", "^1.0.0"}}}, {"com.c", "1.0.0"}},
       {{"com.a", "*"}},
       {},
       "!No compatible version of com.d satisfies ^1.0.0 (Required by com.a 1.0.0) for Unity 2022.3.22f1. Check "
       "enabled sources and editor compatibility."},
      {"pre-release only through a comparator on its own version",
       {{"com.a", "1.1.0-beta.1"}, {"com.a", "1.0.0"}},
       {{"com.a", "^1.0.0"}},
       {},
       "com.a@1.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResolutionContext context(lists_of(c.catalog), c.removed, unity2022());
    auto outcome = dependency_graph_walk(context, c.deps);
    // A case that expects a failure must pass this too: having no solution is an outcome, not an
    // error.
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    // The empty expected text is fine here, since its first character is the terminating zero,
    // which is not "!".
    if (c.expected[0] == '!') {
      EXPECT_FALSE(outcome->solved) << picked(*outcome);
      // Adding one to the pointer skips the "!" and leaves the message to compare in full.
      EXPECT_EQ(context.failure_message, c.expected + 1);
    } else {
      EXPECT_TRUE(outcome->solved) << context.failure_message;
      EXPECT_EQ(picked(*outcome), c.expected);
    }
  }
}

TEST(GraphWalk, ReplacementCycleEndsTheBranch) {
  // a replaces b and b replaces a: the selection keeps coming back to a state already seen.
  auto lists = lists_of({{"com.a", "1.0.0", {{"com.b", "*"}}, {"com.b"}}, {"com.b", "1.0.0", {{"com.a", "*"}}, {"com.a"}}});
  ResolutionContext context(std::move(lists), {}, unity2022());
  // Selecting com.a calls for com.b, which com.a also replaces, and com.b does the same to com.a.
  // Without a memory of visited states the two would keep displacing each other.
  auto outcome = dependency_graph_walk(context, {{"com.a", "*"}});
  ASSERT_TRUE(outcome.has_value());
  // The branch ends as an ordinary failure with a message, not by running into the step limit.
  EXPECT_FALSE(outcome->solved);
  EXPECT_FALSE(context.failure_message.empty());
}

TEST(GraphWalk, TiesGoToTheFirstId) {
  auto lists = lists_of({{"com.b", "1.0.0"}, {"com.a", "1.0.0"}});
  ResolutionContext context(std::move(lists), {}, unity2022());
  auto outcome = dependency_graph_walk(context, {{"com.b", "*"}, {"com.a", "*"}});
  ASSERT_TRUE(outcome.has_value() && outcome->solved);
  // Steps: empty, +com.a, +com.b.
  EXPECT_TRUE(context.visited.contains("com.a@1.0.0"));
  // A visited state is named by its whole selection. Had com.b been picked first, a state holding
  // com.b alone would exist.
  EXPECT_FALSE(context.visited.contains("com.b@1.0.0"));
}

TEST(GraphWalk, PathologicalCatalogHitsTheStepLimit) {
  // Every version of p<i> requires p<i+1> at a version no list offers, with 40 versions each:
  // the search must try every combination and gives up after the step limit (its time is in the benchmark).
  std::vector<Spec> specs;
  std::map<std::string, std::string> deps;
  for (int i = 0; i < 30; ++i) {
    // Counting from 100 keeps the ids at three digits, com.p100 to com.p129, so text order equals
    // number order.
    std::string id = "com.p" + std::to_string(100 + i);
    std::string next = "com.p" + std::to_string(101 + i);
    for (int v = 0; v < 40; ++v) {
      std::map<std::string, std::string> d;
      // Version 1.v.0 of a package accepts 1.v.0 up to 1.39.0 of the next: for v = 37 that leaves
      // 37, 38 and 39. The chain can thus be followed down to com.p129, where every version needs
      // com.missing, which has no list. The dead end shows up late, and many combinations lead to
      // it.
      if (i < 29) d[next] = ">=1." + std::to_string(v) + ".0";
      else d["com.missing"] = "*";
      specs.push_back({id, "1." + std::to_string(v) + ".0", d});
    }
    deps[id] = "*";
  }
  ResolutionContext context(lists_of(specs), {}, unity2022());
  auto outcome = dependency_graph_walk(context, deps);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, "resolution_limit");
  EXPECT_EQ(outcome.error().message, "This dependency graph exceeded the review limit. Try a smaller set of changes.");
  // The step that crosses the limit is counted before the walk gives up, hence the one on top.
  EXPECT_EQ(context.steps, kResolutionStepsMax + 1);
}

TEST(GraphWalk, SelectionSizeLimit) {
  std::vector<Spec> specs;
  // Builds a chain from com.c10000 to com.c11000 in which each package requires the next and the
  // last requires nothing. That is 1001 packages, one over the limit, and there would otherwise be
  // a solution.
  for (int i = 0; i < 1001; ++i) {
    specs.push_back({"com.c" + std::to_string(10000 + i), "1.0.0",
                     i < 1000 ? std::map<std::string, std::string>{{"com.c" + std::to_string(10001 + i), "*"}}
                              : std::map<std::string, std::string>{}});
  }
  ResolutionContext context(lists_of(specs), {}, unity2022());
  // One direct dependency is enough; the rest of the chain enters the selection through
  // requirements.
  auto outcome = dependency_graph_walk(context, {{"com.c10000", "*"}});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, "resolution_size");
  EXPECT_EQ(outcome.error().message, "This project exceeds the 1,000 package resolution limit.");
}

CandidateLists listing_lists(const std::string& file) {
  auto feed = listing_validate(test::read_file(test::fixtures_dir() / "vpm" / file));
  EXPECT_TRUE(feed.has_value()) << feed.error().message;
  CandidateLists lists;
  for (const auto& [id, versions] : feed->packages) {
    // The manifest carries its own version, so the key it is stored under is not needed.
    for (const auto& [text, manifest] : versions.versions) lists[id].push_back({manifest, feed->id, feed->name, {}});
  }
  for (auto& [id, list] : lists) candidate_list_sort(list);
  return lists;
}

TEST(GraphWalk, RealListingDependencyFromAnotherSource) {
  QUENLOW_NEED_FIXTURE(test::fixtures_dir() / "vpm" / "lilxyzw.json");
  auto lists = listing_lists("lilxyzw.json");
  ASSERT_TRUE(lists.contains("jp.lilxyzw.outlinesmoother"));
  {
    // Takes a copy of the lists, because they are extended below for the second walk.
    ResolutionContext context(lists, {}, unity2022());
    auto outcome = dependency_graph_walk(context, {{"jp.lilxyzw.outlinesmoother", "1.1.0"}});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->solved);
    EXPECT_EQ(context.failure_message,
              "No compatible version of nadena.dev.ndmf satisfies ^1.5.0 (Required by jp.lilxyzw.outlinesmoother "
              "1.1.0) for Unity 2022.3.22f1. Check enabled sources and editor compatibility.");
  }
  // ^1.5.0 admits 1.5.2 and 1.6.0 but neither 1.4.0 nor 2.0.0, so the newest that fits is 1.6.0.
  for (const char* v : {"1.4.0", "1.5.2", "1.6.0", "2.0.0"}) lists["nadena.dev.ndmf"].push_back(make({"nadena.dev.ndmf", v}));
  // The versions were appended in ascending order and the walk expects the highest first.
  candidate_list_sort(lists["nadena.dev.ndmf"]);
  ResolutionContext context(std::move(lists), {}, unity2022());
  auto outcome = dependency_graph_walk(context, {{"jp.lilxyzw.outlinesmoother", "1.1.0"}});
  ASSERT_TRUE(outcome.has_value() && outcome->solved) << context.failure_message;
  EXPECT_EQ(picked(*outcome), "jp.lilxyzw.outlinesmoother@1.1.0 nadena.dev.ndmf@1.6.0");
}

TEST(GraphWalk, RealListingPreReleaseOrder) {
  QUENLOW_NEED_FIXTURE(test::fixtures_dir() / "vpm" / "rs64.json");
  auto lists = listing_lists("rs64.json");
  const auto& list = lists.at("net.rs64.tex-trans-tool");
  std::vector<std::string> order;
  for (const auto& c : list) order.push_back(c.manifest.version);
  // The index in the sorted list: a smaller one means a higher version.
  auto pos = [&](const std::string& v) { return std::find(order.begin(), order.end(), v) - order.begin(); };
  // Highest first; numeric pre-release parts compare as numbers, identifiers in byte order ("Beta" < "beta" < "rc").
  std::vector<std::string> expected{"0.5.0", "0.5.0-rc.7", "0.5.0-experimental.0", "0.5.0-Beta.9", "0.5.0-Beta.1"};
  for (std::size_t i = 1; i < expected.size(); ++i) EXPECT_LT(pos(expected[i - 1]), pos(expected[i])) << expected[i];
  // A pre-release ranks below its own release, yet above every release before it: 1.1.0-beta.0
  // comes before 1.0.0.
  EXPECT_LT(pos("1.1.0-beta.0"), pos("1.0.0"));
  EXPECT_LT(pos("1.1.0-beta.9"), pos("1.1.0-beta.2"));
  std::optional<semver::Version> version = *semver::version_parse("0.5.0-Beta.9");
  // The range runs from 0.5.0-Beta.1 up to, but not including, 0.6.0. Beta.9 is a pre-release of
  // the same 0.5.0 that the range names, so it may match.
  EXPECT_TRUE(semver::version_range_satisfies(version, "^0.5.0-Beta.1"));
  EXPECT_FALSE(semver::version_range_satisfies(version, "^0.5.0-beta.1"));  // "Beta" < "beta" in byte order
  EXPECT_FALSE(semver::version_range_satisfies(*semver::version_parse("0.7.0-beta.0"), "^0.5.0-Beta.1"));

  // The other dependencies come from elsewhere: one version each at the lowest the range admits.
  for (const auto& c : lists.at("net.rs64.tex-trans-tool")) {
    for (const auto& [dep, range] : c.manifest.vpmDependencies) {
      // A stub at the front marks an id that this loop has already supplied, so the first range
      // met decides which version it gets.
      if (lists.contains(dep) && lists[dep].front().manifest.name == "stub") continue;
      if (!lists.contains(dep)) lists[dep].push_back(make({"stub", "0.0.0"}));
      auto parsed = semver::range_parse(range);
      if (!parsed || !semver::range_min_version(*parsed)) continue;
      // For a range such as ^1.5.0 this gives version 1.5.0.
      auto low = make({dep, semver::version_canonical(*semver::range_min_version(*parsed))});
      lists[dep].push_back(low);
    }
  }
  // The stubs were mere markers and must go before the walk, or their 0.0.0 could be taken for a
  // real version.
  for (auto& [dep, list] : lists) std::erase_if(list, [](const Candidate& c) { return c.manifest.name == "stub"; });
  ResolutionContext context(std::move(lists), {}, unity2022());
  // The upper bound shuts out experimental.0, rc.7 and the release itself. What remains are the
  // "Beta" versions, since "B" sorts before "e" in byte order, and Beta.9 is the highest.
  auto outcome = dependency_graph_walk(context, {{"net.rs64.tex-trans-tool", ">=0.5.0-Beta.1 <0.5.0-experimental.0"}});
  ASSERT_TRUE(outcome.has_value() && outcome->solved) << context.failure_message;
  EXPECT_EQ(outcome->selection.at("net.rs64.tex-trans-tool").manifest.version, "0.5.0-Beta.9");
}

TEST(Requirements, MapAndEntryReaders) {
  std::map<std::string, Candidate> selection{{"com.new", make({"com.new", "1.0.0", {{"com.z", "^1"}}, {"com.old"}})},
                                             {"com.old", make({"com.old", "1.0.0", {{"com.z", "^2"}}})},
                                             {"com.y", make({"com.y", "2.0.0", {{"com.z", "^1.2"}}})}};
  // com.new replaces com.old, so the workspace entry for com.old is dropped and so is what com.old
  // itself requires: its "^2" for com.z does not show up below.
  auto map = requirement_map_build({{"com.old", "*"}, {"com.z", "1.x"}}, selection);
  EXPECT_EQ(map.replaced, std::set<std::string>{"com.old"});
  EXPECT_FALSE(map.requirements.contains("com.old"));
  // The workspace comes first, then the requiring packages in id order.
  std::vector<PackageRequirement> z{{"1.x", "Workspace dependency"},
                                    {"^1", "Required by com.new 1.0.0"},
                                    {"^1.2", "Required by com.y 2.0.0"}};
  EXPECT_EQ(map.requirements.at("com.z"), z);
  EXPECT_TRUE(version_satisfies_all(make({"com.z", "1.3.0"}).manifest, z));
  // 1.1.0 meets "1.x" and "^1" but fails "^1.2", and one failure is enough.
  EXPECT_FALSE(version_satisfies_all(make({"com.z", "1.1.0"}).manifest, z));
  EXPECT_TRUE(version_satisfies_all(make({"com.z", "1.1.0"}).manifest, {}));
  // With no requirements a version must still parse, so "nope" is refused where 1.1.0 passes.
  EXPECT_FALSE(version_satisfies_all(make({"com.z", "nope"}).manifest, {}));

  EXPECT_EQ(dependency_entry_version(json::Value("1.2.3")), "1.2.3");
  EXPECT_EQ(dependency_entry_version(json::Value::parse(R"({"version":"1.2.3"})")), "1.2.3");
  // A number is not turned into text: the entry counts as having no version.
  EXPECT_EQ(dependency_entry_version(json::Value::parse(R"({"version":3})")), std::nullopt);
  EXPECT_EQ(dependency_entry_version(json::Value(3)), std::nullopt);
  // A locked entry has to be an object; the bare string that a dependency entry may be is not
  // accepted here.
  EXPECT_EQ(locked_entry_version(json::Value("1.2.3")), std::nullopt);
}

}  // namespace
}  // namespace quenlow
