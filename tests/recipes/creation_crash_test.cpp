// A creation killed at random moments leaves, beside its destination, either
// a whole project or a staging folder the next creation sweeps away; never a
// part of a project under the destination's name.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/temp_file.hpp"
#include "recipes/creation_crash_fixture.hpp"

namespace quenlow::test {
namespace {

bool project_whole(const std::filesystem::path& folder) {
  for (const char* file : {"ProjectSettings/ProjectVersion.txt", "Packages/vpm-manifest.json", "Packages/manifest.json",
                           "Packages/.gitignore"})
    if (!std::filesystem::is_regular_file(folder / file)) return false;
  return read_file(folder / "Packages" / ".gitignore") == "!/com.vrchat.core.vpm-resolver/\n";
}

TEST(CreationCrashTest, KilledCreationsLeaveWholeProjectsOrSweptStaging) {
  // Unity takes a moment, so kills also land while it runs.
  CreationCrashFixture fx(15);
  const std::filesystem::path& parent = fx.parent;
  auto create = [&] { return fx.create(); };

  CrashLoop loop;
  auto window = loop.measure(create);
  std::size_t leftovers = 0;
  // Every other kill follows the stand-in's mark of its start, so some land
  // while the staging folder exists however fast the machine is.
  while (loop.kills() < 50) {
    CrashEnd end = loop.runs() % 2 ? loop.run_after(create, unity_standin_started(fx.unity), std::chrono::milliseconds(10),
                                                    "the stand-in Unity's start")
                                   : loop.run(create, window);
    ASSERT_NE(end, CrashEnd::failed) << loop.last_failure() << " seed " << loop.seed();
    for (const std::string& name : names_in(parent)) {
      if (name.starts_with(".quenlow-create-")) {
        ++leftovers;
        continue;
      }
      EXPECT_TRUE(project_whole(parent / name)) << name << " seed " << loop.seed();
    }
  }
  EXPECT_GT(leftovers, 0u) << "no kill landed while a staging folder existed; seed " << loop.seed();

  // Stand-ins of killed runs may still be writing into their staging folders;
  // one started just before its creator died may not have recorded its run yet.
  for (int pid : unity_standin_processes(fx.unity)) EXPECT_TRUE(process_gone(pid));
  // The next start removes staging folders and previews of killed runs.
  ASSERT_TRUE(store_open(fx.store->path));
  temp_aside_removals_wait();  // folders it moved aside go in the background
  for (const std::string& name : names_in(parent)) EXPECT_FALSE(name.starts_with(".quenlow-create-")) << name;
  for (const std::string& name : names_in(fx.store->path))
    EXPECT_FALSE(name.starts_with("creation-preview-") || temp_name_runtime(name)) << name;
  ASSERT_TRUE(create());
  for (const std::string& name : names_in(parent)) EXPECT_FALSE(name.starts_with(".quenlow-create-")) << name;
}

}  // namespace
}  // namespace quenlow::test
