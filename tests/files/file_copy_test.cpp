/*
 * Checks file_list_copy, which copies a prepared listing into another folder and calls back to its
 * caller as it goes. One callback asks whether to cancel, the other reports each finished entry
 * and can stop the copy with an error. The tests compare the reports and the files found in the
 * target after a full copy and after early stops.
 */
#include "files/file_copy.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "support/paths.hpp"

namespace quenlow {
namespace {

namespace fs = std::filesystem;

using Report = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::string>;

// A folder, a small file in it and a file of several copy pieces.
struct ListedSource {
  test::TempDir dir;
  std::vector<WorkspaceFile> listed;
  // The listing must agree with the files on disk, sizes included, and the folder A stands before
  // the file inside it.
  ListedSource() {
    fs::create_directories(dir / "A");
    test::write_file(dir / "A/x.txt", "xyz");
    test::write_file(dir / "b.bin", std::string(300000, 'b'));
    listed = {{dir / "A", "A", 0, {}, true}, {dir / "A/x.txt", "A/x.txt", 3, {}, false},
              {dir / "b.bin", "b.bin", 300000, {}, false}};
  }
};

TEST(FileListCopy, CopiesInListOrderAndReportsEachEntry) {
  ListedSource source;
  test::TempDir out;
  std::vector<Report> reports;
  auto copied = file_list_copy(
      source.listed, out.path(), [] { return false; },
      [&](std::uint64_t done, std::uint64_t total, std::uint64_t bytes, std::string_view relative) -> Result<void> {
        reports.emplace_back(done, total, bytes, std::string(relative));
        return ok();
      });
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(test::read_file(out / "A/x.txt"), "xyz");
  EXPECT_EQ(test::read_file(out / "b.bin"), std::string(300000, 'b'));
  // Each report gives the entries done, their total, the bytes so far and the name. A folder adds
  // no bytes, so the sums are 0, then 3, then 3 + 300000 = 300003.
  EXPECT_EQ(reports, (std::vector<Report>{{1, 3, 0, "A"}, {2, 3, 3, "A/x.txt"}, {3, 3, 300003, "b.bin"}}));
}

// The caller's cancel check is asked before each entry and each piece; its
// progress callback's error ends the copy where it stands.
TEST(FileListCopy, StopsWhenTheCallerSays) {
  struct Case {
    std::string name;
    std::function<bool(const fs::path& out, const std::vector<std::string>& reported)> cancel;
    std::string fail_after;  // the entry whose report fails
    std::string code;
    bool large_started;    // b.bin exists, short of its bytes
  };
  // Two reports mean that A and A/x.txt are done, so the second case stops before b.bin is
  // created. The third waits until b.bin exists, which happens only once its copy has begun, so
  // the stop falls between its pieces.
  const std::vector<Case> cases = {
      {"cancelled at once", [](auto&, auto&) { return true; }, "", "cancelled", false},
      {"cancelled after the small file", [](auto&, auto& reported) { return reported.size() == 2; }, "", "cancelled",
       false},
      {"cancelled inside the large file", [](const fs::path& out, auto&) { return fs::exists(out / "b.bin"); }, "",
       "cancelled", true},
      {"progress fails", [](auto&, auto&) { return false; }, "A/x.txt", "progress_test", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListedSource source;
    test::TempDir out;
    std::vector<std::string> reported;
    auto copied = file_list_copy(
        source.listed, out.path(), [&] { return c.cancel(out.path(), reported); },
        [&](std::uint64_t, std::uint64_t, std::uint64_t, std::string_view relative) -> Result<void> {
          reported.emplace_back(relative);
          // The callback's own error must come back to the caller unchanged, with its code.
          if (relative == c.fail_after) return std::unexpected(error_new("progress_test", "stop"));
          return ok();
        });
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().code, c.code) << copied.error().message;
    EXPECT_EQ(fs::exists(out / "b.bin"), c.large_started);
    if (c.large_started) {
      // An interrupted file stays in the target, shorter than its source; cleaning up is left to
      // the caller.
      EXPECT_LT(fs::file_size(out / "b.bin"), 300000u);
    }
    // The last entry is never finished in these cases, so it must not be reported.
    EXPECT_LT(reported.size(), 3u);
  }
}

}  // namespace
}  // namespace quenlow
