/*
 * Checks the file system layer against real files, links, FIFOs and devices: what kind an entry
 * is, which ones may be opened, how reads are bounded, and how paths are resolved. Entry kinds
 * describe a link itself, while opening and canonicalising follow it. Several tests compare whole
 * error messages, so the wording, including the operating system's text and number, is part of
 * what they hold fixed.
 */
#include "platform/fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>

#include "support/paths.hpp"

namespace quenlow {
namespace {

using namespace std::chrono_literals;

TEST(PlatformFs, EntryKindsComeFromTheEntryItself) {
  test::TempDir dir;
  test::write_file(dir / "file.txt", "12345");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "file.txt", dir / "link");
  std::filesystem::create_symlink(dir / "absent", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  struct Case {
    const char* name;
    EntryKind kind;
  };
  // A link to a regular file still reports symlink, and the dangling one can be read only because
  // its target is never looked up.
  for (const Case& c : {Case{"file.txt", EntryKind::file}, Case{"folder", EntryKind::directory}, Case{"link", EntryKind::symlink},
                        Case{"dangling", EntryKind::symlink}, Case{"fifo", EntryKind::special}}) {
    auto info = path_entry_read(dir / c.name);
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->kind, c.kind) << c.name;
  }
  EXPECT_EQ(path_entry_read("/dev/null")->kind, EntryKind::special);

  // Size and modification time to the nanosecond.
  timespec times[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 123'456'789}};
  // The second element of times is the modification time; the first is the access time.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "file.txt").c_str(), times, 0), 0);
  auto file = path_entry_read(dir / "file.txt");
  EXPECT_EQ(file->size, 5u);
  EXPECT_EQ(file->modified.time_since_epoch(), std::chrono::seconds(1'700'000'000) + std::chrono::nanoseconds(123'456'789));

  auto missing = path_entry_read(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(PlatformFs, OpenForReadRefusesWhatIsNotARegularFile) {
  test::TempDir dir;
  test::write_file(dir / "file.txt", "data");
  std::filesystem::create_symlink(dir / "file.txt", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  EXPECT_TRUE(file_open_read(dir / "file.txt"));
  // Links are followed here, so a link to a regular file opens like the file.
  auto through_link = file_open_read(dir / "link");
  ASSERT_TRUE(through_link);
  // The descriptor reads normally: the non-blocking flag was only for open().
  EXPECT_EQ(::fcntl(through_link->get(), F_GETFL) & O_NONBLOCK, 0);

  // Without a writer a plain open of the FIFO would never return.
  auto fifo = file_open_read(dir / "fifo", "read manifest");
  ASSERT_FALSE(fifo);
  // The second argument supplies the wording after "Could not"; left out, it reads "read file", as
  // in the next message.
  EXPECT_EQ(fifo.error(), error_new("filesystem", "Could not read manifest " + (dir / "fifo").string() + ": not a regular file"));

  auto device = file_open_read("/dev/zero");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().message, "Could not read file /dev/zero: not a regular file");

  // A folder is refused with the system's own error text, not with "not a regular file".
  auto folder = file_open_read(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "Could not read file " + dir.path().string() + ": Is a directory (os error 21)");
}

TEST(PlatformFs, ReadLimitedStopsPastTheLimit) {
  test::TempDir dir;
  auto path = dir / "doc.json";
  test::write_file(path, std::string(100, 'x'));
  auto too_large = [] { return error_new("metadata_size", "This file is too large."); };

  // The limit is inclusive: 100 bytes pass a limit of 100 and fail one of 99. The error is
  // whatever the callback builds, so each caller can word its own.
  auto at_limit = file_read_limited(path, 100, too_large);
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(*at_limit, std::string(100, 'x'));
  EXPECT_EQ(file_read_limited(path, 99, too_large).error(), too_large());
  // Adding one to this limit would wrap to 0, so a reader that probes one byte past the limit must
  // cope with it.
  EXPECT_EQ(*file_read_limited(path, UINT64_MAX, too_large), std::string(100, 'x'));

  test::write_file(path, "");
  EXPECT_EQ(*file_read_limited(path, 0, too_large), "");

  // An endless device is refused before anything is read.
  EXPECT_EQ(file_read_limited("/dev/zero", 10, too_large).error().code, "filesystem");

  auto missing = file_read_limited(dir / "missing", 10, too_large, "read listing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Could not read listing " + (dir / "missing").string() + ": No such file or directory (os error 2)");
}

// Large reads get memory of their own: across the switch from the heap to a
// mapping and back, bytes are kept and new ones read as zero.
TEST(PlatformFs, LargeBufferKeepsItsBytesAsItGrows) {
  LargeBuffer buffer;
  buffer.resize(1000);
  std::memset(buffer.data(), 'a', 1000);
  // The steps are 3 MiB and then 5 MiB plus 7 bytes, the last not a multiple of a page. Finding
  // nothing but '\0' from index 1000 on shows that all the added bytes are zero.
  for (std::size_t size : {std::size_t(3u << 20), std::size_t(5u << 20) + 7}) {
    buffer.resize(size);
    ASSERT_EQ(buffer.size(), size);
    EXPECT_EQ(buffer.view().substr(0, 1000), std::string(1000, 'a'));
    EXPECT_EQ(buffer.view().find_first_not_of('\0', 1000), std::string_view::npos);
  }
  buffer.resize(10);
  std::memset(buffer.data(), 'b', 10);
  // Bytes 10 to 19 held 'a' before the buffer shrank to 10. Growing again must clear them, not
  // bring the old contents back.
  buffer.resize(20);
  EXPECT_EQ(buffer.view(), std::string(10, 'b') + std::string(10, '\0'));
  LargeBuffer moved = std::move(buffer);
  EXPECT_EQ(moved.size(), 20u);
  // The source of a move must report itself empty, so its size never describes memory it has given
  // up.
  EXPECT_EQ(buffer.size(), 0u);

  test::TempDir dir;
  std::string text(3u << 20, 'x');
  // One differing byte makes a shifted or misplaced part of the read show up, which a run of equal
  // bytes would hide.
  text[12345] = 'y';
  test::write_file(dir / "big", text);
  auto too_large = [] { return error_new("metadata_size", "This file is too large."); };
  auto read = file_read_limited_large(dir / "big", text.size(), too_large);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->view(), text);
  EXPECT_EQ(file_read_limited_large(dir / "big", text.size() - 1, too_large).error(), too_large());
}

TEST(PlatformFs, CanonicalPathResolvesLinksAndDots) {
  test::TempDir dir;
  // The temporary directory may itself lie behind a link, so expected paths are built from its
  // canonical form.
  auto real = path_canonical(dir.path());
  ASSERT_TRUE(real);
  std::filesystem::create_directories(dir / "a" / "b");
  std::filesystem::create_directory_symlink(dir / "a" / "b", dir / "shortcut");

  // The link is followed before the dots apply: shortcut leads to a/b, ".." goes up to a, and b
  // gives a/b. Cancelling "shortcut/.." as text would give a path to b directly in the temporary
  // directory, which does not exist.
  auto resolved = path_canonical(dir / "shortcut" / ".." / "b");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, *real / "a" / "b");
  EXPECT_TRUE(path_is_absolute(*resolved));
  EXPECT_FALSE(path_is_absolute("relative/path"));

  auto missing = path_canonical(dir / "missing", "resolve data directory");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "Could not resolve data directory " + (dir / "missing").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quenlow
