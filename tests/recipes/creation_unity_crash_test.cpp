// A creation killed while Unity works for it leaves no Unity running: the
// batch run's group ends with the process that started it.
#include <gtest/gtest.h>

#include "recipes/creation_crash_fixture.hpp"
#include "support/wait.hpp"

namespace quenlow::test {
namespace {

using namespace std::chrono_literals;

TEST(CreationUnityCrashTest, AKilledCreationLeavesNoUnityRunning) {
  CreationCrashFixture fx(10000);
  const std::filesystem::path& unity = fx.unity;
  auto create = [&] { return fx.create(); };

  CrashLoop loop;
  // Unity runs for 10 s, so every kill lands before the creation ends: in
  // its preparation or while the stand-in runs.
  const auto window = std::chrono::microseconds(1500ms);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (loop.kills() < 25 && !loop.past(deadline)) {
    CrashEnd end = loop.run(create, window);
    ASSERT_EQ(end, CrashEnd::killed) << loop.last_failure() << " seed " << loop.seed();
    wait_until([&] { return unity_standin_processes(unity).empty(); }, 2s,
               "every stand-in Unity to end within 2 s of its creator's kill " + std::to_string(loop.kills()) +
                   "; seed " + std::to_string(loop.seed()));
  }
  EXPECT_GE(loop.kills(), 25u) << "seed " << loop.seed();
  // Kills landed while Unity ran, not only before it started.
  EXPECT_GT(unity_standin_runs(unity).size(), 5u) << "seed " << loop.seed();
}

}  // namespace
}  // namespace quenlow::test
