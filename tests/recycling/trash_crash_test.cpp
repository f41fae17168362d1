// The trash writer killed with SIGKILL at random moments and before each of
// its durable calls: the folder is whole either where it was or in the
// trash's "files" beside its record, never in both places and never lost.
#include "recycling/recycle_support.hpp"

#include <stdlib.h>

#include "platform/trash.hpp"
#include "support/crash_loop.hpp"

namespace quenlow::test {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> files_of(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) files[it->path().lexically_relative(root).string()] = read_file(it->path());
  return files;
}

TEST(TrashCrash, KilledMovesLeaveTheFolderWholeInOnePlace) {
  std::string pattern = (crash_loop_folder() / "quenlow-trash-crash-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const fs::path root = pattern;
  EnvScope data("XDG_DATA_HOME", (root / "data").string());
  const fs::path trash = root / "data/Trash";
  const std::map<std::string, std::string> contents{{"Assets/a.txt", "a"}, {"Assets/Sub/b.txt", std::string(5000, 'b')}};

  std::size_t round = 0;
  fs::path folder;
  auto prepare = [&] {
    folder = root / ("Proj " + std::to_string(++round));
    for (const auto& [relative, body] : contents) {
      fs::create_directories((folder / relative).parent_path());
      write_file(folder / relative, body);
    }
  };
  auto writer = [&] { return trash_folder_move(folder).has_value(); };
  auto check = [&] {
    const std::string name = folder.filename().string();
    const fs::path entry = trash / "files" / name;
    const fs::path info = trash / "info" / (name + ".trashinfo");
    const bool here = fs::exists(folder), there = fs::exists(entry);
    ASSERT_NE(here, there) << name << ": in both places or in none";
    if (here) {
      ASSERT_EQ(files_of(folder), contents);
      // A record without its folder is allowed; the folder is simply not in the trash.
      if (fs::exists(info)) fs::remove(info);
    } else {
      ASSERT_EQ(files_of(entry), contents);
      ASSERT_TRUE(fs::exists(info)) << name << " is in the trash without its record";
      ASSERT_NE(read_file(info).find("Path=" + trash_path_encode(folder.string()) + "\n"), std::string::npos);
    }
  };

  CrashLoop loop;
  SCOPED_TRACE("seed " + std::to_string(loop.seed()));
  prepare();
  auto window = loop.measure(writer, 1);
  check();
  prepare();
  for (const auto& point : loop.points(writer)) {
    check();
    prepare();
    ASSERT_NE(loop.run_at(writer, point), CrashEnd::failed) << point.name << " " << loop.last_failure();
    check();
    prepare();
  }
  while (loop.kills() < 100) {
    ASSERT_NE(loop.run(writer, window), CrashEnd::failed) << loop.last_failure();
    check();
    if (HasFatalFailure()) break;
    prepare();
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace quenlow::test
