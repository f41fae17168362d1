#include <gtest/gtest.h>
#include <sys/stat.h>

#include "store/store.hpp"
#include "support/paths.hpp"

namespace quenlow {
namespace {

namespace fs = std::filesystem;

// Every folder Quenlow keeps in its data directory counts as its own when
// the directory is narrowed, the Unity runs' folder too.
TEST(DataDirectoryTest, AnExistingDataDirectoryWithUnityRunsIsNarrowed) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  test::write_file(data / "library.json", "{\"schemaVersion\": 1}");
  test::write_file(data / "unity-runs" / "run.json", "{}");
  test::write_file(data / "runtimes" / "x", "");
  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
  auto store = store_open(data);
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_EQ(test::mode_of(data), 0700u);
}

}  // namespace
}  // namespace quenlow
