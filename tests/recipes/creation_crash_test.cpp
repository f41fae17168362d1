// A creation killed at random moments leaves, beside its destination, either
// a whole project or a staging folder the next creation sweeps away; never a
// part of a project under the destination's name.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/ids.hpp"
#include "dispatch/operation_monitor.hpp"
#include "platform/temp_file.hpp"
#include "recipes/creation_preview.hpp"
#include "recipes/creation_run.hpp"
#include "support/crash_loop.hpp"
#include "support/paths.hpp"
#include "support/unity_standin.hpp"

namespace quenlow::test {
namespace {

bool project_whole(const std::filesystem::path& folder) {
  for (const char* file : {"ProjectSettings/ProjectVersion.txt", "Packages/vpm-manifest.json", "Packages/manifest.json",
                           "Packages/.gitignore"})
    if (!std::filesystem::is_regular_file(folder / file)) return false;
  return read_file(folder / "Packages" / ".gitignore") == "!/com.vrchat.core.vpm-resolver/\n";
}

// Every live process whose program is `executable`.
std::vector<int> processes_running(const std::filesystem::path& executable) {
  const std::filesystem::path program = std::filesystem::canonical(executable);
  std::vector<int> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path() / "exe", ec) == program) pids.push_back(std::stoi(name));
  }
  return pids;
}

TEST(CreationCrashTest, KilledCreationsLeaveWholeProjectsOrSweptStaging) {
  TempDir dir(crash_loop_folder());
  // The editor lives in the ordinary temporary folder: /dev/shm may forbid running programs.
  TempDir programs;
  std::filesystem::path unity = unity_standin_install(programs / "Editor");
  // Unity takes a moment, so kills also land while it runs.
  write_file(unity.parent_path() / "standin-unity.json", R"({"sleepMs":15})");
  std::shared_ptr<Store> store = store_open(dir / "home").value();
  std::string editor_id = id_generate();
  ASSERT_TRUE(library_update(*store, [&](Library& library) -> Result<void> {
                library.editors.push_back(Editor{editor_id, unity.native(), "2022.3.22f1", "manual", std::nullopt});
                return ok();
              }).has_value());
  std::string fingerprint = creation_preview_build(*store, "builtin:blank", editor_id).value().fingerprint;
  auto monitor = operation_monitor_new(store->path);
  const std::filesystem::path parent = dir / "Projects";

  // Each run creates a folder of its own name, drawn in the child.
  auto create = [&] {
    auto operation = operation_start(*monitor, store->path, "create", std::nullopt, "Create a workspace from a recipe");
    if (!operation) return false;
    auto made = workspace_create_run(*store, "builtin:blank", editor_id, (parent / ("P-" + id_generate())).native(),
                                     fingerprint, **operation);
    return made.has_value();
  };

  CrashLoop loop;
  auto window = loop.measure(create);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  std::size_t leftovers = 0;
  while (loop.kills() < 50 && !loop.past(deadline)) {
    CrashEnd end = loop.run(create, window);
    ASSERT_NE(end, CrashEnd::failed) << loop.last_failure() << " seed " << loop.seed();
    for (const std::string& name : names_in(parent)) {
      if (name.starts_with(".quenlow-create-")) {
        ++leftovers;
        continue;
      }
      EXPECT_TRUE(project_whole(parent / name)) << name << " seed " << loop.seed();
    }
  }
  EXPECT_GE(loop.kills(), 50u) << "seed " << loop.seed();
  EXPECT_GT(leftovers, 0u) << "no kill landed while a staging folder existed; seed " << loop.seed();

  // Stand-ins of killed runs may still be writing into their staging folders;
  // one started just before its creator died may not have recorded its run yet.
  for (int pid : processes_running(unity)) EXPECT_TRUE(process_gone(pid));
  // The next start removes staging folders and previews of killed runs.
  ASSERT_TRUE(store_open(store->path));
  for (const std::string& name : names_in(parent)) EXPECT_FALSE(name.starts_with(".quenlow-create-")) << name;
  for (const std::string& name : names_in(store->path))
    EXPECT_FALSE(name.starts_with("creation-preview-") || temp_name_runtime(name)) << name;
  ASSERT_TRUE(create());
  for (const std::string& name : names_in(parent)) EXPECT_FALSE(name.starts_with(".quenlow-create-")) << name;
}

}  // namespace
}  // namespace quenlow::test
