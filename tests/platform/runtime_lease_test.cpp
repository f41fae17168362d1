#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/atomic_write.hpp"
#include "platform/runtime_lease.hpp"
#include "platform/temp_file.hpp"
#include "support/paths.hpp"
#include "support/runtime_fixture.hpp"
#include "support/wait.hpp"

namespace quenlow {
namespace {

namespace fs = std::filesystem;

std::string name_of(std::string_view prefix, std::string_view random, const std::string& id) {
  return std::string(prefix) + std::string(random) + "-" + id;
}

TEST(TempNames, CarryTheRuntimeAndAreRecognised) {
  for (std::string_view prefix : {".tmp", ".quenlow-copy-", "creation-preview-"}) {
    auto name = temp_name_draw(prefix);
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->starts_with(prefix)) << *name;
    EXPECT_EQ(temp_name_runtime(*name), runtime_id()) << *name;
  }
  const std::string id = runtime_id();
  for (const std::string& other : std::vector<std::string>{".tmpAbC123", name_of(".tmp", "AbC12", id), name_of(".tmp", "AbC1234", id), name_of(".TMP", "AbC123", id),
        name_of(".quenlow-", "AbC123", id), name_of(".quenlow-Copy-", "AbC123", id), name_of("x.tmp", "AbC123", id),
        name_of(".tmp", "AbC123", id.substr(1)), name_of(".tmp", "AbC123", "ABCDEF012345"), "library.json"})
    EXPECT_FALSE(temp_name_runtime(other)) << other;
  EXPECT_TRUE(temp_name_is_legacy(".tmpAbC123"));
  EXPECT_FALSE(temp_name_is_legacy(name_of(".tmp", "AbC123", id)));
}

// Only temporaries of a runtime whose lease nobody holds go: not this
// process's, not a live runtime's, not one of a runtime this data directory
// never saw, and never a link or anything named otherwise.
TEST(TempSweep, RemovesOnlyWhatGoneRuntimesLeft) {
  test::TempDir data;
  test::TempDir work;
  test::TempDir outside;
  ASSERT_TRUE(runtime_lease_take(data.path()));
  const std::string gone = test::gone_runtime(data.path());
  test::OtherRuntime live(data.path());

  const std::vector<std::string> removed = {name_of(".tmp", "AbC123", gone), name_of(".quenlow-copy-", "xYz789", gone)};
  test::write_file(work / removed[0], "leftover");
  test::write_file(work / removed[1] / "Assets" / "a.txt", "staged");
  std::vector<std::string> kept = {name_of(".tmp", "AbC123", runtime_id()), name_of(".tmp", "AbC123", live.id()),
                                   name_of(".tmp", "AbC123", "0123456789ab"), ".tmpAbC123", "library.json",
                                   name_of(".tmp", "LINK01", gone)};
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) test::write_file(work / kept[i], "keep");
  test::write_file(outside / "target", "outside");
  fs::create_symlink(outside / "target", work / kept.back());

  EXPECT_EQ(temp_leftovers_sweep(work.path()), 2u);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(test::names_in(work.path()), kept);
  EXPECT_EQ(test::read_file(outside / "target"), "outside");
  EXPECT_EQ(temp_leftovers_sweep(work / "missing"), 0u);
}

TEST(RuntimeLease, LivenessFollowsTheLock) {
  test::TempDir data;
  ASSERT_TRUE(runtime_lease_take(data.path()));
  EXPECT_EQ(runtime_liveness(runtime_id()), RuntimeLiveness::live);
  test::OtherRuntime other(data.path());
  EXPECT_EQ(runtime_liveness(other.id()), RuntimeLiveness::live);
  other.kill();
  EXPECT_EQ(runtime_liveness(other.id()), RuntimeLiveness::gone);
  EXPECT_EQ(runtime_liveness("0123456789ab"), RuntimeLiveness::unknown);
  EXPECT_EQ(runtime_liveness("not an id"), RuntimeLiveness::unknown);
}

// A killed runtime's temporaries are found through the places it noted (here
// a folder outside the data directory) and its lease goes with them; a live
// runtime's lease and temporaries stay.
TEST(RuntimeLease, SweepAfterDeathFindsNotedPlacesAndDropsTheLease) {
  test::TempDir data;
  test::TempDir elsewhere;
  ASSERT_TRUE(runtime_lease_take(data.path()));
  const fs::path place = elsewhere / "Projects";
  fs::create_directories(place);
  auto stage = [&] {
    // Left open, as a kill leaves it: the guard never runs.
    if (auto file = TempFile::create(place, TempMode::shared)) new TempFile(std::move(*file));
  };
  const std::string gone = test::gone_runtime(data.path(), stage);
  test::OtherRuntime live(data.path(), stage);
  ASSERT_EQ(test::names_in(place).size(), 2u);

  EXPECT_EQ(runtime_leftovers_sweep(), 1u);
  // The dead runtime's file and then its lease go on the background thread.
  ASSERT_TRUE(temp_aside_removals_wait_for(test::kWaitBound)) << "the background removals did not end";
  auto left = test::names_in(place);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(temp_name_runtime(left[0]), live.id());
  EXPECT_FALSE(fs::exists(data / "runtimes" / (gone + ".lock")));
  EXPECT_FALSE(fs::exists(data / "runtimes" / (gone + ".places")));
  EXPECT_TRUE(fs::exists(data / "runtimes" / (live.id() + ".lock")));
  EXPECT_EQ(runtime_liveness(gone), RuntimeLiveness::unknown);
}

}  // namespace
}  // namespace quenlow
