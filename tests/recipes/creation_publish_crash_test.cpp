// A creation killed at every step: its destination is absent, registered, or
// named by the killed run's record.
#include <gtest/gtest.h>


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
  for (auto point = points.rbegin(); point != points.rend(); ++point) {
    ASSERT_NE(loop.run_at(create, *point), CrashEnd::failed) << loop.last_failure();
    published_folders_check(*fx.store, fx.parent, point->name);
  }
}

}  // namespace
}  // namespace quenlow::test
