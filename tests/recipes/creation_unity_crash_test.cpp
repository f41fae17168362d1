// A creation killed while Unity works for it leaves no Unity running: the
// batch run's group ends with the process that started it.
#include <gtest/gtest.h>

#include <signal.h>

#include "recipes/creation_crash_fixture.hpp"
#include "support/wait.hpp"

namespace quenlow::test {
namespace {

using namespace std::chrono_literals;

TEST(CreationUnityCrashTest, AKilledCreationLeavesNoUnityRunning) {
  // Unity would run for ten minutes: only the end of its group stops it, and
  // every kill lands before the creation ends.
  CreationCrashFixture fx(600000);
  const std::filesystem::path& unity = fx.unity;
  auto create = [&] { return fx.create(); };
  // Whatever a failed check left running goes with the test.
  struct Sweep {
    const std::filesystem::path& unity;
    ~Sweep() {
      for (int pid : unity_standin_processes(unity)) ::kill(pid, SIGKILL);
    }
  } sweep{unity};

  CrashLoop loop;
  // Every other kill at a random moment of the creation (its preparation or
  // Unity's run); the others once the stand-in has marked its start, so
  // kills land while Unity runs however fast the machine is.
  while (loop.kills() < 24) {
    CrashEnd end;
    if (loop.runs() % 2 == 0) {
      end = loop.run(create, 1500ms);
    } else {
      end = loop.run_after(create, unity_standin_started(unity), 200ms, "the stand-in Unity's start");
    }
    ASSERT_EQ(end, CrashEnd::killed) << loop.last_failure() << "; seed " << loop.seed();
    wait_until([&] { return unity_standin_processes(unity).empty(); }, 60s,
               "every stand-in Unity to end after its creator's kill " + std::to_string(loop.kills()) + "; seed " +
                   std::to_string(loop.seed()));
  }
}

}  // namespace
}  // namespace quenlow::test
