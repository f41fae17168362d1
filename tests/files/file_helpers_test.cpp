/*
 * Checks a set of independent file helpers: comparison keys for paths, checksums, comparison of
 * file listings, UTF-16 encoding of paths and the archive error constructors. Most tests run a
 * table of inputs against fixed results; the checksum tests also need real files, since their
 * failures come from the file system.
 */
#include "files/file_helpers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "support/paths.hpp"

namespace quenlow {
namespace {

using namespace std::chrono_literals;

TEST(PathKeyNormalize, FoldsSeparatorsCaseAndLongPathPrefixes) {
  struct Case {
    std::string input;
    std::string key;
  };
  // The extended prefix is dropped, its UNC form becomes two slashes, backslashes turn into
  // slashes and letters are lowered beyond ASCII too. A trailing separator is kept, so a folder
  // written with and without it gets two different keys.
  const Case cases[] = {
      {"C:\\Work\\Avatar", "c:/work/avatar"},
      {"\\\\?\\C:\\WORK\\avatar", "c:/work/avatar"},
      {"c:/work/avatar", "c:/work/avatar"},
      {"\\\\?\\UNC\\Server\\Share", "//server/share"},
      {"\\\\server\\share", "//server/share"},
      {"\\\\?\\UNC\\Host\\Share\\X", "//host/share/x"},
      {"\\\\?\\D:\\A", "d:/a"},
      {"C:\\A\\", "c:/a/"},
      {"C:\\A", "c:/a"},
      {"/home/User/ÄÖ", "/home/user/äö"},
      {"ΟΔΟΣ/ΣΑΣ", "οδος/σας"},  // final sigma at the end of each word
      {"İ", "i\xCC\x87"},       // full mapping: one character becomes two
  };
  for (const auto& c : cases) EXPECT_EQ(path_key_normalize(c.input), c.key) << c.input;
  EXPECT_EQ(path_key_normalize(std::filesystem::path("/Tmp/X")), "/tmp/x");
}

TEST(FileChecksum, DigestsOfKnownContents) {
  test::TempDir dir;
  // The period of 251 does not divide a power of two, so blocks at different offsets differ and a
  // block read twice or out of order would change the digest.
  auto pattern = [](std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
  };
  struct Case {
    std::string contents;
    std::string digest;
  };
  // The sizes sit around 128 KiB: 131072 bytes exactly, one byte more, and 300000, which is two
  // such blocks and 37856 bytes. They cover full blocks, a one-byte rest and a longer rest.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {pattern(131072), "feb1e4409d009e0ec502eaabe321f86b5197a881e9b765252ec8a75d6957596d"},
      {pattern(131073), "dd84db969f4ff2abb79c8c2fbc06e8d8e02c46d6481c958e057f7ad7a24c58a7"},
      {pattern(300000), "3c65ea93424a9c362fec0e3a69ea36031e8a358441479dd665cc6110eabe7b08"},
  };
  for (const auto& c : cases) {
    auto path = dir / "file.bin";
    test::write_file(path, c.contents);
    auto digest = file_checksum_compute(path);
    ASSERT_TRUE(digest) << digest.error().message;
    EXPECT_EQ(*digest, c.digest) << c.contents.size() << " bytes";
  }
}

TEST(FileChecksum, FailuresNameTheFile) {
  test::TempDir dir;
  auto missing = dir / "missing.zip";
  auto absent = file_checksum_compute(missing);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), error_new("filesystem", "Could not read checksum " + missing.string() + ": No such file or directory (os error 2)"));

  auto folder = file_checksum_compute(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "Could not read checksum " + dir.path().string() + ": Is a directory (os error 21)");

  // A FIFO with no writer would block a plain open forever.
  auto fifo = dir / "pipe";
  // Nothing opens the other end, so the call must refuse the FIFO by its type; the message
  // therefore carries no system error number.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto special = file_checksum_compute(fifo);
  ASSERT_FALSE(special);
  EXPECT_EQ(special.error().message, "Could not read checksum " + fifo.string() + ": not a regular file");
}

// Leaves path and directory at their defaults, since the comparison does not look at them.
WorkspaceFile entry(std::string relative, std::uint64_t size, std::optional<std::chrono::system_clock::time_point> modified) {
  WorkspaceFile file;
  file.relative = std::move(relative);
  file.size = size;
  file.modified = modified;
  return file;
}

TEST(FileListsEqual, ComparesRelativeSizeAndModifiedInOrder) {
  // A whole second lies exactly on a 100 ns tick, so adding 99 ns below stays within the tick and
  // adding 100 ns reaches the next one.
  const std::chrono::system_clock::time_point t0{std::chrono::seconds(1'700'000'000)};
  const std::vector<WorkspaceFile> base = {entry("Assets", 0, t0), entry("Assets/a.txt", 3, t0 + 1s)};
  // Applies the change to a copy, so each check differs from base in that change alone.
  auto with = [&](auto change) {
    auto copy = base;
    change(copy);
    return copy;
  };

  EXPECT_TRUE(file_lists_equal({}, {}));
  EXPECT_TRUE(file_lists_equal(base, base));
  // path and directory do not take part; modified counts to the 100 ns tick.
  EXPECT_TRUE(file_lists_equal(base, with([](auto& l) {
                                 l[0].path = "/elsewhere";
                                 l[0].directory = true;
                               })));
  EXPECT_TRUE(file_lists_equal(base, with([](auto& l) { *l[1].modified += 99ns; })));

  EXPECT_FALSE(file_lists_equal(base, with([](auto& l) { *l[1].modified += 100ns; })));
  // A missing time differs from a present one, while two missing times count as equal, as the last
  // check shows.
  EXPECT_FALSE(file_lists_equal(base, with([](auto& l) { l[1].modified.reset(); })));
  EXPECT_FALSE(file_lists_equal(base, with([](auto& l) { l[1].size = 4; })));
  // Names are compared with their case here, unlike the keys of path_key_normalize.
  EXPECT_FALSE(file_lists_equal(base, with([](auto& l) { l[1].relative = "Assets/A.txt"; })));
  EXPECT_FALSE(file_lists_equal(base, with([](auto& l) { std::swap(l[0], l[1]); })));
  EXPECT_FALSE(file_lists_equal(base, with([](auto& l) { l.pop_back(); })));
  EXPECT_TRUE(file_lists_equal({entry("x", 1, std::nullopt)}, {entry("x", 1, std::nullopt)}));
}

TEST(PathWideEncode, EncodesUtf16WithOneZeroUnit) {
  auto wide = path_wide_encode("C:/é/\xF0\x9F\x98\x80");
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, std::u16string(u"C:/\u00e9/\U0001F600") + u'\0');
  // Five units for the characters up to the second slash, two for the emoji's surrogate pair and
  // one closing zero make 8.
  EXPECT_EQ(wide->size(), 8u);

  // The length of 3 is given because a string built from the bare literal would end at the null
  // character.
  auto nul = path_wide_encode(std::filesystem::path(std::string("a\0b", 3)));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), error_new("path_encoding", "A file path contains a null character."));
}

TEST(ArchiveErrors, CodesAndMessages) {
  // The entry and name errors keep the given text as it is, while the CRC error puts its own
  // sentence in front.
  EXPECT_EQ(archive_entry_error("invalid Zip archive: bad header"), error_new("archive_entry", "invalid Zip archive: bad header"));
  EXPECT_EQ(archive_name_error("specified file not found in archive"), error_new("archive_name", "specified file not found in archive"));
  EXPECT_EQ(archive_crc_error("invalid checksum"), error_new("archive_crc", "Archive data could not be verified: invalid checksum"));
  // A system error code is written out as its text followed by its number.
  EXPECT_EQ(archive_crc_error(std::error_code(5, std::system_category())),
            error_new("archive_crc", "Archive data could not be verified: Input/output error (os error 5)"));
}

}  // namespace
}  // namespace quenlow
