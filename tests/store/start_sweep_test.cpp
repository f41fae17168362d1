// The start removes what a killed runtime left without waiting for it: a
// large staging folder or temporary file is moved aside at once and removed
// in the background, and one whose removal was cut short is found again at
// the next start and removed under the name it has.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
  constexpr std::uintmax_t kLarge = 64u << 20;
  // A restore killed part way beside a checkpoint's temporary file, and an
  // earlier start killed while it removed a leftover it had moved aside.
  const std::string restore = test::gone_runtime(home, [&] {
    runtime_place_note(projects);
    const fs::path staged = projects / (".quenlow-restore-AbC123-" + runtime_id());
    for (int i = 0; i < 200; ++i) test::write_file(staged / "Assets" / (std::to_string(i) + ".asset"), "staged");
    test::write_file(projects / (".tmpAbC123-" + runtime_id()), "");
    fs::resize_file(projects / (".tmpAbC123-" + runtime_id()), kLarge);
  });
  const std::string sweep = test::gone_runtime(home, [&] {
    runtime_place_note(projects);
    const fs::path aside = projects / (std::string(kSweepPrefix) + "AbC123-" + runtime_id());
    for (int i = 0; i < 200; ++i) test::write_file(aside / "Assets" / (std::to_string(i) + ".asset"), "staged");
  });
  const std::string handed_on = std::string(kSweepPrefix) + "AbC123-" + sweep;
  test::write_file(projects / "Mine" / "keep.txt", "the user's");

  RemovalGate gate;
  auto store = store_open(home);  // the start: answers with every removal held
  ASSERT_TRUE(store) << store.error().message;
  test::wait_until([&] { return gate.waiting.load() == 1; }, test::kWaitBound, "the background removal to begin");
  EXPECT_FALSE(temp_aside_removals_wait_for(std::chrono::milliseconds(1))) << "the removals were meant to be held";

  // The restore's folder and the large file moved aside at once under this
  // runtime's names, whole; the killed runtime's lease dropped with them.
  EXPECT_EQ(with_prefix(projects, ".quenlow-restore-"), std::vector<std::string>{});
  EXPECT_EQ(with_prefix(projects, ".tmp"), std::vector<std::string>{});
  std::vector<std::string> moved;
  for (const std::string& name : with_prefix(projects, kSweepPrefix))
    if (name != handed_on) moved.push_back(name);
  ASSERT_EQ(moved.size(), 2u);
  std::size_t files = 0, large = 0;
  for (const std::string& name : moved) {
    EXPECT_EQ(temp_name_runtime(name), runtime_id()) << name;
    if (fs::is_regular_file(projects / name))
      large += fs::file_size(projects / name) == kLarge;
    else
      files += test::names_in(projects / name / "Assets").size();
  }
  EXPECT_EQ(large, 1u);
  EXPECT_EQ(files, 200u);
  EXPECT_FALSE(fs::exists(home / "runtimes" / (restore + ".lock")));
  EXPECT_EQ(runtime_liveness(restore), RuntimeLiveness::unknown);
  // What the earlier start had moved aside is removed under its own name,
  // not renamed once more; its lease stays until that is done.
  EXPECT_TRUE(fs::is_directory(projects / handed_on));
  EXPECT_EQ(runtime_liveness(sweep), RuntimeLiveness::gone);

  gate.release();
  ASSERT_TRUE(temp_aside_removals_wait_for(test::kWaitBound)) << "the background removals did not end";
  EXPECT_EQ(test::names_in(projects), std::vector<std::string>{"Mine"});
  EXPECT_EQ(test::read_file(projects / "Mine" / "keep.txt"), "the user's");
  for (const std::string& gone : {restore, sweep}) {
    EXPECT_FALSE(fs::exists(home / "runtimes" / (gone + ".lock"))) << gone;
    EXPECT_FALSE(fs::exists(home / "runtimes" / (gone + ".places"))) << gone;
  }
}

}  // namespace
}  // namespace quenlow
