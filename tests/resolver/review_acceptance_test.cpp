// Reviews against real listings, a catalog built to defeat the search, and
// the stored plan's bytes.
#include <gtest/gtest.h>

#include <chrono>

#include "core/ids.hpp"
#include "resolver/graph_walk.hpp"
#include "resolver/review_fixture.hpp"
#include "resolver/review_plan_build.hpp"
#include "resolver/review_plan_files.hpp"
#include "support/app_error.hpp"

namespace quenlow {
namespace {

using test::listed;

// Resolves package requests against real and made-up listings and compares the resulting plans
// with exact versions, messages and bytes. The tests write listings into the fixture's store, and
// the review helper passes that store and the workspace record to review_plan_build. Sources pile
// up within a test, so a request that failed can succeed once another source is added. The last
// test goes through review_plan_create, which also stores the plan, and swaps the values that
// differ between runs for placeholders before comparing the file.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty: it would match at every position
  // and the loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Pads to two digits, so 7 gives com.p07 and 12 gives com.p12, and ids for 0 to 99 sort as text in
// numeric order.
std::string fmt_id(int i) { return "com.p" + std::string(i < 10 ? "0" : "") + std::to_string(i); }

class Acceptance : public test::ReviewFixture {
 protected:
  Result<ReviewPlan> review(std::vector<PackageRequest> requests) {
    return review_plan_build(*store_, record(), std::move(requests), false);
  }
};

TEST_F(Acceptance, RealListingResolvesADependencyFromAnotherSource) {
  QUENLOW_NEED_FIXTURE(test::fixtures_dir() / "vpm" / "lilxyzw.json");
  source_listing(test::read_file(test::fixtures_dir() / "vpm" / "lilxyzw.json"), "lilxyzw");
  const std::vector<PackageRequest> install{{"jp.lilxyzw.outlinesmoother", "install", std::nullopt}};
  // Every version needs it; the text is that of the last one tried.
  EXPECT_APP_ERROR(review(install), "dependency_conflict",
                   "No compatible version of nadena.dev.ndmf satisfies ^1.5.0 (Required by jp.lilxyzw.outlinesmoother "
                   "1.0.0) for Unity 2022.3.22f1. Check enabled sources and editor compatibility.");

  // ^1.5.0 means at least 1.5.0 and below 2.0.0, so 1.4.0 is too low, 2.0.0 too high and only
  // 1.6.2 fits.
  source({listed("nadena.dev.ndmf", "1.4.0"), listed("nadena.dev.ndmf", "1.6.2"), listed("nadena.dev.ndmf", "2.0.0")},
         "bd_");
  auto plan = review(install);
  ASSERT_TRUE(plan) << plan.error().message;
  // The failed search above ended at 1.0.0, while this one settles on 1.1.0, so higher versions
  // are tried first.
  EXPECT_EQ(plan->selected.at("jp.lilxyzw.outlinesmoother").manifest.version, "1.1.0");
  EXPECT_EQ(plan->selected.at("nadena.dev.ndmf").manifest.version, "1.6.2");
  // An ASSERT, because the next lines index the second change.
  ASSERT_EQ(plan->changes.size(), 2u);
  EXPECT_EQ(plan->changes[1].reason, "Required by jp.lilxyzw.outlinesmoother 1.1.0");
  EXPECT_EQ(plan->changes[1].sourceName, "bd_ \u00b7 pkg.example");
  // Only the requested package is recorded as a dependency, and a request without a range is
  // recorded as "*". The package pulled in by it appears in the changes alone.
  EXPECT_EQ(plan->dependencies, (std::map<std::string, std::string>{{"jp.lilxyzw.outlinesmoother", "*"}}));
}

TEST_F(Acceptance, PrereleaseTagsCompareByteForByte) {
  QUENLOW_NEED_FIXTURE(test::fixtures_dir() / "vpm" / "rs64.json");
  source_listing(test::read_file(test::fixtures_dir() / "vpm" / "rs64.json"), "rs64");
  source({listed("com.vrchat.avatars", "3.5.0")});
  // "Beta" sorts before "alpha" and before "beta": upper case comes first.
  auto plan = review({{"net.rs64.tex-trans-tool", "install", ">=0.5.0-Beta.1 <0.5.0-alpha"}});
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->selected.at("net.rs64.tex-trans-tool").manifest.version, "0.5.0-Beta.9");
  EXPECT_EQ(plan->warnings.front(), "net.rs64.tex-trans-tool 0.5.0-Beta.9: its source does not publish a SHA-256 checksum.");
  // "experimental" lies between "beta" and "rc", so 0.5.0-experimental.0 is inside this range and
  // above every beta, whatever its number.
  plan = review({{"net.rs64.tex-trans-tool", "install", ">=0.5.0-beta.0 <0.5.0-rc.0"}});
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->selected.at("net.rs64.tex-trans-tool").manifest.version, "0.5.0-experimental.0");
  // Without a pre-release in the request, the newest release.
  plan = review({{"net.rs64.tex-trans-tool", "install", std::nullopt}});
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->selected.at("net.rs64.tex-trans-tool").manifest.version, "1.0.2");
}

TEST_F(Acceptance, PathologicalCatalogEndsAtTheStepLimit) {
  // Twenty packages of ten versions each; only the last one chosen needs a
  // package nobody offers, so every combination fails at the bottom.
  std::vector<json::Value> versions;
  json::Value wanted = json::Value::object();
  for (int i = 0; i < 20; ++i) {
    const std::string id = fmt_id(i);
    // Each package is a declared dependency of the workspace, so the review has to resolve all
    // twenty although it gets no requests.
    wanted[id] = "*";
    for (int v = 0; v < 10; ++v) {
      // The modulo closes a ring: com.p03 needs com.p04, and com.p19 needs com.p00. Since >=1.0.0
      // admits all ten versions, 1.0.0 to 1.0.9, no edge narrows the choice and there are 10^20
      // combinations.
      json::Value extra = {{"vpmDependencies", {{fmt_id((i + 1) % 20), ">=1.0.0"}}}};
      // Adds a second dependency beside the ring edge in all ten versions of com.p19, so no
      // version of it can succeed.
      if (i == 19) extra["vpmDependencies"]["com.missing"] = ">=1.0.0";
      versions.push_back(listed(id, "1.0." + std::to_string(v), extra));
    }
  }
  source(versions);
  // The lock table is empty, so no installed version steers the search.
  test::write_file(workspace_ / "Packages" / "vpm-manifest.json",
                   json::Value{{"dependencies", wanted}, {"locked", json::Value::object()}}.dump());
  // Its time is measured by the review benchmark.
  ReviewBuildStats stats;
  EXPECT_APP_ERROR(review_plan_build(*store_, record(), {}, false, std::nullopt, &stats), "resolution_limit",
                   "This dependency graph exceeded the review limit. Try a smaller set of changes.");
  // The statistics are filled in even though the build fails. The step that crosses the limit is
  // counted too, hence one more than the maximum.
  EXPECT_EQ(stats.resolution_steps, kResolutionStepsMax + 1);
}

TEST_F(Acceptance, StoredPlanHasTheGoldenBytes) {
  // The stored plan holds its creation time, so the clock is fixed to keep the bytes the same in
  // each run.
  timestamp_clock_set([] { return std::chrono::system_clock::time_point(std::chrono::seconds(1797206400)); });
  source({listed("com.a", "1.0.0"), listed("com.a", "1.1.0", {{"displayName", "A"}, {"vpmDependencies", {{"com.b", "^2.0.0"}}}}),
          listed("com.b", "2.1.0", {{"dependencies", {{"com.unity.x", "1.0.0"}}}, {"zipSHA256", nullptr}})});
  test::package_install(workspace_, "com.a", "1.0.0");
  // The keys are out of alphabetical order, "zeta" and "x" are extra fields, and com.old is locked
  // but offered by no source, so the golden file also pins how these are carried into the plan.
  test::write_file(workspace_ / "Packages" / "vpm-manifest.json",
                   R"({"zeta":true,"locked":{"com.a":{"version":"1.0.0"},"com.old":{"version":"0.1.0"}},"dependencies":{"com.a":{"x":1,"version":"^1.0.0"}}})");
  auto plan = review_plan_create(*store_, test::kReviewProject, {{"com.a", "update", std::nullopt}}, false);
  // Done before the ASSERT, which leaves the test on failure and would let the fixed clock reach
  // later tests.
  timestamp_clock_set(nullptr);
  ASSERT_TRUE(plan) << plan.error().message;
  std::string text = test::read_file(store_->path / "reviews" / (plan->id + ".json"));
  text = replace_all(text, plan->id, "<plan id>");
  text = replace_all(text, workspace_.string(), "<workspace>");
  // Both packages come from one source call, so a single repository id covers every candidate in
  // the plan.
  text = replace_all(text, *plan->selected.at("com.a").repositoryId, "<repository id>");
  const auto golden = std::filesystem::path(QUENLOW_SOURCE_DIR) / "tests" / "resolver" / "golden" / "review_plan.json";
  // With this variable set to any value the golden file is rewritten first, so the comparison then
  // compares the text with itself.
  if (std::getenv("QUENLOW_GOLDEN_WRITE") != nullptr) test::write_file(golden, text);
  EXPECT_EQ(text, test::read_file(golden));
}

}  // namespace
}  // namespace quenlow
