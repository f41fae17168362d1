// The start removes what a killed runtime left without waiting for it: a
// large staging folder is moved aside at once and removed in the background,
// and one whose removal was cut short is found again at the next start.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/runtime_lease.hpp"
#include "platform/temp_file.hpp"
#include "store/store.hpp"
#include "support/paths.hpp"
#include "support/runtime_fixture.hpp"
#include "support/wait.hpp"

namespace quenlow {
namespace {

namespace fs = std::filesystem;

// Holds every background removal until released (or the test ends).
struct RemovalGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::atomic<int> waiting{0};

  RemovalGate() {
    temp_aside_removal_for_tests = [this](const fs::path&) {
      ++waiting;
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return open; });
    };
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
  ~RemovalGate() {
    release();
    temp_aside_removals_wait();
    temp_aside_removal_for_tests = nullptr;
  }
};

std::vector<std::string> with_prefix(const fs::path& folder, std::string_view prefix) {
  std::vector<std::string> found;
  for (const std::string& name : test::names_in(folder))
    if (name.starts_with(prefix)) found.push_back(name);
  return found;
}

TEST(StartSweep, TheStartAnswersWhileALargeLeftoverIsStillBeingRemoved) {
  test::TempDir temp;
  const fs::path home = temp / "home";
  const fs::path projects = temp / "Projects";
  fs::create_directories(home);
  fs::create_directories(projects);
  // A restore killed part way, and an earlier start killed while it removed a
  // leftover it had moved aside.
  auto leave = [&](std::string_view prefix) {
    return [&projects, prefix] {
      runtime_place_note(projects);
      const fs::path staged = projects / (std::string(prefix) + "AbC123-" + runtime_id());
      for (int i = 0; i < 200; ++i) test::write_file(staged / "Assets" / (std::to_string(i) + ".asset"), "staged");
    };
  };
  const std::string restore = test::gone_runtime(home, leave(".quenlow-restore-"));
  const std::string sweep = test::gone_runtime(home, leave(kSweepPrefix));
  test::write_file(projects / "Mine" / "keep.txt", "the user's");

  RemovalGate gate;
  auto store = store_open(home);  // the start: answers with both removals held
  ASSERT_TRUE(store) << store.error().message;
  test::wait_until([&] { return gate.waiting.load() == 1; }, test::kWaitBound, "the background removal to begin");

  // Both moved aside at once under this runtime's names; the killed
  // runtimes' leases are dropped with their last leftover.
  EXPECT_EQ(with_prefix(projects, ".quenlow-restore-"), std::vector<std::string>{});
  auto aside = with_prefix(projects, kSweepPrefix);
  ASSERT_EQ(aside.size(), 2u);
  for (const std::string& name : aside) EXPECT_EQ(temp_name_runtime(name), runtime_id()) << name;
  std::size_t files = 0;
  for (const std::string& name : aside) files += test::names_in(projects / name / "Assets").size();
  EXPECT_EQ(files, 400u) << "the first removal was meant to be held";
  for (const std::string& gone : {restore, sweep}) {
    EXPECT_FALSE(fs::exists(home / "runtimes" / (gone + ".lock"))) << gone;
    EXPECT_EQ(runtime_liveness(gone), RuntimeLiveness::unknown) << gone;
  }

  gate.release();
  temp_aside_removals_wait();
  EXPECT_EQ(test::names_in(projects), std::vector<std::string>{"Mine"});
  EXPECT_EQ(test::read_file(projects / "Mine" / "keep.txt"), "the user's");
}

}  // namespace
}  // namespace quenlow
