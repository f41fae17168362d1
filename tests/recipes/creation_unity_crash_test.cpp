// A creation killed while Unity works for it leaves no Unity running: the
// batch run's group ends with the process that started it.
#include <gtest/gtest.h>

#include "core/ids.hpp"
#include "dispatch/operation_monitor.hpp"
#include "recipes/creation_preview.hpp"
#include "recipes/creation_run.hpp"
#include "support/crash_loop.hpp"
#include "support/paths.hpp"
#include "support/unity_standin.hpp"
#include "support/wait.hpp"

namespace quenlow::test {
namespace {

using namespace std::chrono_literals;

TEST(CreationUnityCrashTest, AKilledCreationLeavesNoUnityRunning) {
  TempDir dir(crash_loop_folder());
  // The editor lives in the ordinary temporary folder: /dev/shm may forbid running programs.
  TempDir programs;
  std::filesystem::path unity = unity_standin_install(programs / "Editor");
  write_file(unity.parent_path() / "standin-unity.json", R"({"sleepMs":10000})");
  std::shared_ptr<Store> store = store_open(dir / "home").value();
  std::string editor_id = id_generate();
  ASSERT_TRUE(library_update(*store, [&](Library& library) -> Result<void> {
                library.editors.push_back(Editor{editor_id, unity.native(), "2022.3.22f1", "manual", std::nullopt});
                return ok();
              }).has_value());
  std::string fingerprint = creation_preview_build(*store, "builtin:blank", editor_id).value().fingerprint;
  auto monitor = operation_monitor_new(store->path);
  const std::filesystem::path parent = dir / "Projects";
  auto create = [&] {
    auto operation = operation_start(*monitor, store->path, "create", std::nullopt, "Create a workspace from a recipe");
    if (!operation) return false;
    return workspace_create_run(*store, "builtin:blank", editor_id, (parent / ("P-" + id_generate())).native(),
                                fingerprint, **operation)
        .has_value();
  };

  CrashLoop loop;
  // Unity runs for 10 s, so every kill lands before the creation ends: in
  // its preparation or while the stand-in runs.
  const auto window = std::chrono::microseconds(1500ms);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (loop.kills() < 25 && !loop.past(deadline)) {
    CrashEnd end = loop.run(create, window);
    ASSERT_EQ(end, CrashEnd::killed) << loop.last_failure() << " seed " << loop.seed();
    wait_until([&] { return unity_standin_processes(unity).empty(); }, 2s, std::string("every stand-in Unity to end within 2 s of its creator's kill ") + std::to_string(loop.kills()) + "; seed " + std::to_string(loop.seed()));
  }
  EXPECT_GE(loop.kills(), 25u) << "seed " << loop.seed();
  // Kills landed while Unity ran, not only before it started.
  EXPECT_GT(unity_standin_runs(unity).size(), 5u) << "seed " << loop.seed();
}

}  // namespace
}  // namespace quenlow::test
