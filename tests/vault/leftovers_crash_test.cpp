// Checkpoints, restores and copies killed at random moments and before every
// durable step leave staging files behind; the next start removes every one
// of them and nothing else.
#include "vault/vault_support.hpp"

#include "support/crash_loop.hpp"

#include <chrono>
#include <functional>

#include "files/file_helpers.hpp"
#include "vault/archive_restore.hpp"
#include "vault/checkpoint_build.hpp"
#include "vault/workspace_copy.hpp"

namespace quenlow::test {
namespace {

namespace fs = std::filesystem;

void small_workspace(VaultFixture& fx) {
  for (int i = 0; i < 40; ++i) fx.write("Assets/Small/" + std::to_string(i) + ".asset", std::string(30000 + i, 'a' + i % 26));
}

// Entries a user keeps beside ours, whose names come close to ours.
const std::vector<std::string> kForeign = {"notes.txt", ".tmpAbC123.keep", ".quenlow-copy-mine", "creation-preview-x"};

void foreign_place(const fs::path& folder) {
  fs::create_directories(folder);
  for (const std::string& name : kForeign) write_file(folder / name, "the user's " + name);
}

// What is ours and unfinished, by name.
bool leftover(const std::string& name) {
  return temp_name_runtime(name).has_value() || (name.starts_with(".tmp") && temp_name_is_ours(name));
}

// Kills the writer before each durable step and at random moments; between
// kills, some runs finish. Then the next start must leave in every folder
// only what is not a leftover, and the user's entries as they were.
void kill_then_restart(VaultFixture& fx, const std::function<bool()>& write, const std::vector<fs::path>& folders,
                       const std::function<bool(const fs::path&, const std::string&)>& product) {
  for (const fs::path& folder : folders) foreign_place(folder);
  CrashLoop loop;
  SCOPED_TRACE("seed " + std::to_string(loop.seed()));
  std::size_t seen = 0;
  auto count = [&] {
    for (const fs::path& folder : folders)
      if (fs::exists(folder))
        for (const auto& name : names_in(folder)) seen += leftover(name);
  };
  for (const auto& point : loop.points(write)) {
    SCOPED_TRACE(point.name);
    EXPECT_NE(loop.run_at(write, point), CrashEnd::failed) << loop.last_failure();
    count();
  }
  auto window = loop.measure(write);
  while (loop.kills() < 60) {
    EXPECT_NE(loop.run(write, window), CrashEnd::failed) << loop.last_failure();
    count();
  }
  ASSERT_GT(seen, 0u) << "no kill left anything to sweep";

  ASSERT_TRUE(store_open(fx.store().path));  // the next start
  temp_aside_removals_wait();  // folders it moved aside go in the background
  for (const fs::path& folder : folders) {
    for (const std::string& name : names_in(folder)) {
      EXPECT_FALSE(leftover(name)) << folder / name;
      bool foreign = std::find(kForeign.begin(), kForeign.end(), name) != kForeign.end();
      EXPECT_TRUE(foreign || product(folder, name)) << folder / name;
    }
    for (const std::string& name : kForeign) EXPECT_EQ(read_file(folder / name), "the user's " + name) << folder / name;
  }
  for (const std::string& name : names_in(fx.store().path / "runtimes"))
    EXPECT_EQ(runtime_liveness(name.substr(0, name.find('.'))), RuntimeLiveness::live)
        << "lease of a killed runtime kept: " << name;
}

bool data_entry(const fs::path&, const std::string& name) {
  return name.starts_with("library") || name == "dispatch" || name == "runtimes";
}

TEST(LeftoversCrash, KilledCheckpointsLeaveNothingAfterTheNextStart) {
  VaultFixture fx(crash_loop_folder());
  small_workspace(fx);
  auto write = [&] {
    auto op = fx.operation();
    return checkpoint_build(fx.store(), fx.project_id(), "crash", *op, false).has_value();
  };
  kill_then_restart(fx, write, {fx.vault(), fx.store().path}, [&](const fs::path& folder, const std::string& name) {
    return folder == fx.vault() ? name.starts_with("quenlow-") && name.ends_with(".zip") : data_entry(folder, name);
  });
}

// Each run (a forked child) has a destination of its own, so finished runs
// stay beside the leftovers of killed ones.
std::string destination_name() { return "W" + std::to_string(::getpid()); }

bool published(const fs::path& folder, const std::string& name) {
  return name.starts_with("W") && fs::exists(folder / name / "ProjectSettings" / "ProjectVersion.txt");
}

TEST(LeftoversCrash, KilledRestoresLeaveNothingAfterTheNextStart) {
  VaultFixture fx(crash_loop_folder());
  small_workspace(fx);
  auto op = fx.operation();
  const fs::path archive = checkpoint_build(fx.store(), fx.project_id(), "", *op, false).value();
  const fs::path restores = fx.root() / "restores";
  auto none = [](Store&, const fs::path&) -> Result<std::optional<std::string>> { return std::optional<std::string>{}; };
  auto write = [&] {
    auto running = fx.operation("restore");
    return archive_restore_run(fx.store(), archive, (restores / destination_name()).string(), *running, none).has_value();
  };
  kill_then_restart(fx, write, {restores, fx.store().path}, [&](const fs::path& folder, const std::string& name) {
    return folder == fx.store().path ? data_entry(folder, name) : published(folder, name);
  });
}

TEST(LeftoversCrash, KilledCopiesLeaveNothingAfterTheNextStart) {
  VaultFixture fx(crash_loop_folder());
  small_workspace(fx);
  const fs::path copies = fx.root() / "copies";
  auto write = [&] {
    auto running = fx.operation("copy");
    return workspace_copy_run(fx.store(), fx.project_id(), (copies / destination_name()).string(), *running).has_value();
  };
  kill_then_restart(fx, write, {copies, fx.store().path}, [&](const fs::path& folder, const std::string& name) {
    return folder == fx.store().path ? data_entry(folder, name) : published(folder, name);
  });
}

}  // namespace
}  // namespace quenlow::test
