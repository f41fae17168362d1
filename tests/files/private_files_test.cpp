/*
 * Checks the modes that private writes leave on disk and the sweep of leftover temporary files.
 * Each test builds its own tree in a TempDir, calls a helper, then reads modes and folder listings
 * back from the disk. Writing and sweeping are tied by a name pattern: a name drawn for a write
 * has to be one that the sweep recognises, or leftovers would stay behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "files/file_helpers.hpp"
#include "support/paths.hpp"

namespace quenlow {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::names_in;
using test::UmaskScope;

TEST(PrivateFiles, FilesAre0600AndNewFolders0700WhateverTheUmask) {
  // Under 022 a plain create would end at 0644 and 0755, under 000 at 0666 and 0777, so 0600 and
  // 0700 in both rounds cannot come from the mask.
  for (mode_t mask : {022, 000}) {
    SCOPED_TRACE(mask);
    test::TempDir dir;
    UmaskScope scope(mask);
    // A new file in new folders.
    auto target = dir / "a/b/doc.json";
    ASSERT_TRUE(file_write_private(target, "{}"));
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(dir / "a"), 0700u);
    EXPECT_EQ(mode_of(dir / "a/b"), 0700u);
    // A replaced file loses wider bits, whatever they were.
    for (unsigned old_mode : {0644u, 0666u, 0755u, 0400u}) {
      ASSERT_EQ(::chmod(target.c_str(), old_mode), 0);
      ASSERT_TRUE(file_write_private(target, "new"));
      EXPECT_EQ(test::read_file(target), "new");
      EXPECT_EQ(mode_of(target), 0600u) << std::oct << old_mode;
    }
    // A temporary file left behind by one of the rewrites would show up as a second name here.
    EXPECT_EQ(names_in(dir / "a/b"), std::vector<std::string>{"doc.json"});
    // An existing folder keeps its mode: it may not be ours.
    fs::create_directories(dir / "shared");
    // The mode is set by hand because under mask 000 the new folder would start at 0777.
    ASSERT_EQ(::chmod((dir / "shared").c_str(), 0755), 0);
    ASSERT_TRUE(folder_create_private(dir / "shared/inner"));
    EXPECT_EQ(mode_of(dir / "shared"), 0755u);
    EXPECT_EQ(mode_of(dir / "shared/inner"), 0700u);
  }
}

TEST(TempSweep, RemovesOnlyOurTemporaryFiles) {
  test::TempDir dir;
  test::TempDir outside;
  auto folder = dir / "data";
  fs::create_directories(folder);
  for (const char* name : {".tmpAbC123", ".tmp000000", ".tmpzzzzzz"}) test::write_file(folder / name, "leftover");
  // Near misses and things that are not ordinary files stay.
  const std::vector<std::string> kept = {".tmpAbC12", ".tmpAbC1234", ".tmpAb-123", ".TMPAbC123", "x.tmpAbC123",
                                         ".tmpLINK01", ".tmpFOLDER", "library.json"};
  // These two names are made further down as a link and a folder. Both fit the pattern, so only
  // their type keeps them.
  for (const auto& name : kept)
    if (name != ".tmpLINK01" && name != ".tmpFOLDER") test::write_file(folder / name, "keep");
  test::write_file(outside / "target", "outside");
  fs::create_symlink(outside / "target", folder / ".tmpLINK01");
  fs::create_directories(folder / ".tmpFOLDER");
  test::write_file(folder / ".tmpFOLDER" / ".tmpINNER1", "nested");

  EXPECT_EQ(temp_files_sweep(folder), 3u);
  auto expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(folder), expected);
  EXPECT_EQ(test::read_file(outside / "target"), "outside");
  EXPECT_TRUE(fs::exists(folder / ".tmpFOLDER" / ".tmpINNER1"));
  // A missing folder or a link to a folder is not swept.
  EXPECT_EQ(temp_files_sweep(dir / "missing"), 0u);
  test::write_file(outside / ".tmpQWE456", "x");
  fs::create_directory_symlink(outside.path(), dir / "linked");
  EXPECT_EQ(temp_files_sweep(dir / "linked"), 0u);
  EXPECT_TRUE(fs::exists(outside / ".tmpQWE456"));
}

TEST(TempSweep, NamesDrawnForWritesMatchThePattern) {
  // One draw shows a single name; 200 give rarer characters a chance to turn up.
  for (int i = 0; i < 200; ++i) {
    auto name = temp_name_draw();
    ASSERT_TRUE(name);
    EXPECT_TRUE(temp_name_is_ours(*name)) << *name;
  }
}

}  // namespace
}  // namespace quenlow
