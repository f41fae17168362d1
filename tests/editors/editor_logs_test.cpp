/*
 * Checks the listing and reading of the logs in the data folder's editor-logs. Tests build that
 * folder themselves, often with fixed modification times, and then call the two functions
 * directly, with no runtime or store. Listing covers order, file kinds and the cap; reading covers
 * the size limit, logs not written yet and paths that lead out of the folder.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "editors/editor_logs.hpp"
#include "support/app_error.hpp"
#include "support/paths.hpp"

namespace quenlow::test {
namespace {

// The one message for a path outside the folder; the apostrophe is U+2019, so a plain one would
// not compare equal.
const char* kOutside = "Only Quenlow\u2019s own editor and operation logs can be read here.";

class EditorLogsTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path data = dir / "data";
  std::filesystem::path logs = data / "editor-logs";

  // Sets access and modification time by hand, so the order does not hang on how fast files are
  // written. The 500,000,000 nanoseconds add half a second, seen as .500 in the listing.
  void log_write(const std::string& name, const std::string& text, long seconds) {
    write_file(logs / name, text);
    struct timespec times[2] = {{seconds, 500000000}, {seconds, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (logs / name).c_str(), times, 0), 0);
  }
  Result<LogText> read(const std::string& path) { return editor_log_read(data, path); }
};

TEST_F(EditorLogsTest, ListingShowsPlainFilesNewestFirst) {
  EXPECT_TRUE(editor_log_list(data).value().empty());  // no folder yet
  std::filesystem::create_directories(logs / "sub");
  log_write("old.log", "a", 1'700'000'000);
  log_write("new.txt", "bbb", 1'800'000'000);
  log_write("same-a.log", "", 1'750'000'000);
  // A link, a pipe and the folder sub are left out of the listing. Opening a pipe for reading
  // could also block with no writer.
  std::filesystem::create_symlink(data / "library.json", logs / "link.log");
  ASSERT_EQ(::mkfifo((logs / "pipe.log").c_str(), 0600), 0);
  auto listed = editor_log_list(data);
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> names;
  for (const LogFile& file : *listed) names.push_back(file.name);
  EXPECT_EQ(names, (std::vector<std::string>{"new.txt", "same-a.log", "old.log"}));
  const LogFile& newest = listed->front();
  EXPECT_EQ(newest.path, (logs / "new.txt").native());
  EXPECT_EQ(newest.bytes, 3u);
  // 1,800,000,000 seconds are 20,833 days and 8 hours after the epoch, plus the half second.
  EXPECT_EQ(newest.modifiedAt, "2027-01-15T08:00:00.500+00:00");
  EXPECT_EQ(json::to_json_compact(newest), "{\"name\":\"new.txt\",\"path\":\"" + (logs / "new.txt").native() +
                                                "\",\"bytes\":3,\"modifiedAt\":\"2027-01-15T08:00:00.500+00:00\"}");
}

TEST_F(EditorLogsTest, ListingKeepsTheNewest500) {
  std::filesystem::create_directories(logs);
  // Each file is a second newer than the one before, so the newest 500 run from log-599 down to
  // log-100.
  for (int i = 0; i < 600; ++i) log_write("log-" + std::to_string(i) + ".log", "", 1'700'000'000 + i);
  auto listed = editor_log_list(data).value();
  ASSERT_EQ(listed.size(), 500u);
  EXPECT_EQ(listed.front().name, "log-599.log");
  EXPECT_EQ(listed.back().name, "log-100.log");
}

TEST_F(EditorLogsTest, ReadingGivesTheLastMebibyteOfALog) {
  std::filesystem::create_directories(logs);
  // Exactly 1024 * 1024 bytes, the largest log that comes back whole.
  std::string exact(1048576, 'a');
  write_file(logs / "exact.log", exact);
  auto whole = read((logs / "exact.log").native());
  ASSERT_TRUE(whole.has_value());
  EXPECT_FALSE(whole->truncated);
  EXPECT_TRUE(whole->ready);
  EXPECT_EQ(whole->text.size(), 1048576u);

  // One byte more: the first byte goes, and a character cut in two reads as U+FFFD.
  std::string longer = "xx\xC3\xA9" + std::string(1048573, 'b');
  // 4 bytes and 1,048,573 make one more than the limit. The cut falls between the two x, so the
  // two-byte character stays whole.
  ASSERT_EQ(longer.size(), 1048577u);
  write_file(logs / "longer.log", longer);
  auto tail = read((logs / "longer.log").native());
  ASSERT_TRUE(tail.has_value());
  EXPECT_TRUE(tail->truncated);
  // The literal is split because a hex escape would take the following b as another digit.
  EXPECT_EQ(tail->text.substr(0, 5), "x\xC3\xA9" "bb");

  // 1,048,578 bytes, two too many: the cut drops x and \xC3, and the \xA9 left alone becomes the
  // three bytes of U+FFFD.
  write_file(logs / "cut.log", "x\xC3\xA9" + std::string(1048575, 'c'));
  auto cut = read((logs / "cut.log").native());
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->text.substr(0, 4), "\xEF\xBF\xBD" "c");
}

TEST_F(EditorLogsTest, ALogNotCreatedYetIsNotReady) {
  std::filesystem::create_directories(logs);
  // A missing file inside the folder is no error, since Unity may not have created its log yet.
  // The path comes back with its folder made canonical.
  auto pending = read((logs / "a-b.log").native());
  ASSERT_TRUE(pending.has_value());
  EXPECT_FALSE(pending->ready);
  EXPECT_EQ(pending->text, "");
  EXPECT_EQ(pending->path, (std::filesystem::canonical(logs) / "a-b.log").native());
}

TEST_F(EditorLogsTest, OnlyFilesInsideTheLogFolderCanBeRead) {
  // Without the folder a read cannot be placed at all.
  auto early = read((logs / "x.log").native());
  // The folder is made canonical to compare against, which fails while it does not exist.
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().code, "filesystem");

  std::filesystem::create_directories(logs / "sub");
  write_file(data / "library.json", "{\"secret\":1}");
  write_file(logs / "sub" / "nested.log", "nested");
  write_file(logs / "inside.log", "inside");
  std::filesystem::create_symlink(data / "library.json", logs / "outside.log");
  std::filesystem::create_symlink("inside.log", logs / "alias.log");
  // These leave by "..", by a direct path or by a link, or name the folder itself. They get the
  // same error, so the answer does not tell which rule was broken.
  for (std::string path : {(logs / ".." / "library.json").native(), (data / "library.json").native(),
                           (logs / "outside.log").native(), logs.native(), (logs / ".").native(), std::string("/etc/passwd")})
    EXPECT_APP_ERROR(read(path), "log_path", kOutside);

  // Another spelling of a path inside is fine once made canonical.
  std::filesystem::create_symlink(data, dir / "data-link");
  // The resolved target decides, so links and ".." are accepted as long as they end inside.
  for (std::string path : {(dir / "data-link" / "editor-logs" / "inside.log").native(),
                           (logs / "sub" / ".." / "inside.log").native(), (logs / "alias.log").native()}) {
    auto text = read(path);
    ASSERT_TRUE(text.has_value()) << path;
    EXPECT_EQ(text->text, "inside");
  }
  // Reading reaches into subfolders, although the listing shows only files directly in the folder.
  EXPECT_EQ(read((logs / "sub" / "nested.log").native()).value().text, "nested");
}

}  // namespace
}  // namespace quenlow::test
