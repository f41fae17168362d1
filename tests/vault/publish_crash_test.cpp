// Restores, copies and checkpoints killed at every step and at random
// moments: what they publish is absent, registered, or named by the killed
// run's record.
#include "vault/vault_support.hpp"

#include "support/crash_loop.hpp"
#include "support/publish_check.hpp"

#include <chrono>
#include <functional>

#include <unistd.h>

#include "dispatch/operation_history.hpp"
#include "projects/workspace_import.hpp"
#include "vault/archive_restore.hpp"
#include "vault/checkpoint_build.hpp"
#include "vault/workspace_copy.hpp"

namespace quenlow::test {
namespace {

namespace fs = std::filesystem;

// Each run (a forked child) publishes under a name of its own.
std::string published_name() { return "W" + std::to_string(::getpid()); }

void kill_everywhere(VaultFixture& fx, const fs::path& parent, const std::function<bool()>& write) {
  CrashLoop loop;
  SCOPED_TRACE("seed " + std::to_string(loop.seed()));
  auto points = loop.points(write);
  // The last steps first: publishing and registering come at the end.
  for (auto point = points.rbegin(); point != points.rend(); ++point) {
    EXPECT_NE(loop.run_at(write, *point), CrashEnd::failed) << loop.last_failure();
    published_folders_check(fx.store(), parent, point->name);
  }
  auto window = loop.measure(write);
  while (loop.kills() < points.size() + 30) {
    EXPECT_NE(loop.run(write, window), CrashEnd::failed) << loop.last_failure();
    published_folders_check(fx.store(), parent, "random kill");
  }
}

Result<std::optional<std::string>> restored_register(Store& store, const fs::path& folder) {
  ImportResult result = TRY(workspace_import(store, {folder.string()}));
  if (!result.failed.empty()) return std::optional<std::string>(result.failed.front().message);
  return std::optional<std::string>{};
}

void few_files(VaultFixture& fx) {
  for (int i = 0; i < 4; ++i) fx.write("Assets/Few/" + std::to_string(i) + ".asset", std::string(2000 + i, 'a' + i));
}

TEST(PublishCrash, AKilledRestoreLeavesNoFolderThatNothingNames) {
  VaultFixture fx(crash_loop_folder());
  few_files(fx);
  auto op = fx.operation();
  const fs::path archive = checkpoint_build(fx.store(), fx.project_id(), "", *op, false).value();
  const fs::path restores = fx.root() / "restores";
  fs::create_directories(restores);
  auto write = [&] {
    auto running = fx.operation("restore");
    return archive_restore_run(fx.store(), archive, (restores / published_name()).string(), *running,
                               restored_register)
        .has_value();
  };
  kill_everywhere(fx, restores, write);
}

TEST(PublishCrash, AKilledCopyLeavesNoFolderThatNothingNames) {
  VaultFixture fx(crash_loop_folder());
  few_files(fx);
  const fs::path copies = fx.root() / "copies";
  fs::create_directories(copies);
  auto write = [&] {
    auto running = fx.operation("copy");
    return workspace_copy_run(fx.store(), fx.project_id(), (copies / published_name()).string(), *running)
        .has_value();
  };
  kill_everywhere(fx, copies, write);
}

bool archive_named(const std::string& name) { return name.starts_with("quenlow-") && name.ends_with(".zip"); }

// Every archive under its final name in the Vault is in the library, or named
// by the record of the run that made it, which the next start reads as
// interrupted (its Activity card shows the path); no interrupted record names
// an archive that is not there.
void archives_known_check(VaultFixture& fx, const std::string& context) {
  if (!fs::exists(fx.vault())) return;
  auto same = [](const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
  };
  auto records = operation_history_restore(fx.store().path);  // as the next start reads them
  ASSERT_TRUE(records) << records.error().message;
  const Library library = fx.library();
  for (const std::string& name : names_in(fx.vault())) {
    if (!archive_named(name)) continue;
    const fs::path archive = fx.vault() / name;
    bool listed = false;
    for (const Checkpoint& checkpoint : library.checkpoints) listed = listed || same(checkpoint.path, archive);
    bool named = false;
    for (const Operation& record : *records)
      named = named || (record.resultPath && same(*record.resultPath, archive) &&
                        record.status == operation_status::interrupted);
    EXPECT_TRUE(listed || named) << archive << " is neither in the library nor named by an interrupted record; "
                                 << context;
  }
  // And the other way: an interrupted record offers only an archive that is there.
  for (const Operation& record : *records)
    if (record.status == operation_status::interrupted && record.resultPath)
      EXPECT_TRUE(fs::exists(*record.resultPath)) << *record.resultPath << " is offered but missing; " << context;
}

TEST(PublishCrash, AKilledCheckpointLeavesNoArchiveThatNothingNames) {
  VaultFixture fx(crash_loop_folder());
  few_files(fx);
  auto write = [&] {
    auto running = fx.operation();
    return checkpoint_build(fx.store(), fx.project_id(), "", *running, false).has_value();
  };
  CrashLoop loop;
  SCOPED_TRACE("seed " + std::to_string(loop.seed()));
  // Before and after each durable step, the archive's rename among them.
  const auto points = loop.points(write);
  for (auto point = points.rbegin(); point != points.rend(); ++point) {
    EXPECT_NE(loop.run_at(write, *point), CrashEnd::failed) << loop.last_failure();
    archives_known_check(fx, point->name);
  }
  // Killed as soon as a new archive shows under its final name.
  std::size_t archives = 0;
  auto new_archive = [&] {
    if (!fs::exists(fx.vault())) return false;
    std::size_t now = 0;
    for (const std::string& name : names_in(fx.vault())) now += archive_named(name);
    return now > archives;
  };
  std::size_t appeared_then_killed = 0;
  while (appeared_then_killed < 20) {
    archives = 0;
    if (fs::exists(fx.vault()))
      for (const std::string& name : names_in(fx.vault())) archives += archive_named(name);
    const CrashEnd end = loop.run_after(write, new_archive, std::chrono::microseconds(500), "the archive's final name");
    ASSERT_NE(end, CrashEnd::failed) << loop.last_failure();
    appeared_then_killed += end == CrashEnd::killed;
    archives_known_check(fx, "killed once its archive appeared");
  }
}

}  // namespace
}  // namespace quenlow::test
