// A source-list export killed between any two of its durable steps, or at
// random moments, leaves the earlier file or the whole new one; a list with
// credentials is never readable by others, not even half-written.
#include <gtest/gtest.h>

#include "sources/source_list.hpp"
#include "support/crash_loop.hpp"
#include "support/paths.hpp"

using namespace quenlow;
namespace fs = std::filesystem;

TEST(SourceListCrashTest, ExportIsWholeAfterAKillAnywhere) {
  test::TempDir dir(test::crash_loop_folder());
  auto store = store_open(dir.path() / "home").value();
  ASSERT_TRUE(library_update(*store, [](Library& library) -> Result<void> {
    for (int i = 0; i < 40; ++i) {
      std::string n = std::to_string(i);
      library.repositories.push_back(Repository{.id = "r" + n, .name = "Source " + n, .url = "https://x.test/" + n + ".json",
                                                .enabled = i % 3 != 0, .headers = {{"Authorization", "Bearer token-" + n}}});
    }
    return ok();
  }));
  const fs::path out = dir.path() / "out" / "team.quenlowsources";
  const std::string old_text = R"({"format":"quenlow.sources","repositories":[],"schemaVersion":1})";
  const std::string with_headers = source_list_render(library_load(*store).value(), true).value();

  test::CrashLoop loop;
  auto export_all = [&] { return source_list_write(*store, out, true).has_value(); };
  auto check = [&](const std::string& when) {
    std::string now = test::read_file(out);
    EXPECT_TRUE(now == old_text || now == with_headers) << when << " seed " << loop.seed();
    for (const auto& name : test::names_in(out.parent_path())) {
      // A staged copy a kill left behind holds the same tokens: it must be private too.
      EXPECT_EQ(test::mode_of(out.parent_path() / name) & 077, 0u) << name << " " << when << " seed " << loop.seed();
    }
  };
  for (const auto& point : loop.points(export_all)) {
    test::write_file(out, old_text);
    fs::permissions(out, fs::perms(0600));
    loop.run_at(export_all, point);
    check(point.name);
  }
  auto window = loop.measure(export_all);
  while (loop.kills() < 100) {
    test::write_file(out, old_text);
    fs::permissions(out, fs::perms(0600));
    loop.run(export_all, window);
    check("random kill");
  }
}
