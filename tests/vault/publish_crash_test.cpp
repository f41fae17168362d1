// Restores and copies killed at every step and at random moments: the
// destination is absent, registered, or named by the killed run's record.
#include "vault/vault_support.hpp"

#include "support/crash_loop.hpp"
#include "support/publish_check.hpp"

#include <chrono>
#include <functional>

#include <unistd.h>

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

}  // namespace
}  // namespace quenlow::test
