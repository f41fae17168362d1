// A creation killed at every step: its destination is absent, registered, or
// named by the killed run's record.
#include <gtest/gtest.h>

#include <chrono>

#include "recipes/creation_crash_fixture.hpp"
#include "support/publish_check.hpp"

namespace quenlow::test {
namespace {

TEST(CreationPublishCrash, AKilledCreationLeavesNoFolderThatNothingNames) {
  CreationCrashFixture fx(0);
  auto create = [&] { return fx.create(); };
  CrashLoop loop;
  SCOPED_TRACE("seed " + std::to_string(loop.seed()));
  auto points = loop.points(create);
  // The last steps first: publishing and registering come at the end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  std::size_t runs = 0;
  for (auto point = points.rbegin(); point != points.rend() && !loop.past(deadline); ++point, ++runs) {
    ASSERT_NE(loop.run_at(create, *point), CrashEnd::failed) << loop.last_failure();
    published_folders_check(*fx.store, fx.parent, point->name);
  }
  EXPECT_GE(runs, std::min<std::size_t>(points.size(), 10)) << "too few kill points within the bound";
}

}  // namespace
}  // namespace quenlow::test
