// Folder helpers at their edges: names that only look like a way up, and a
// private folder that turns out to be a link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "files/file_helpers.hpp"
#include "files/folder_copy.hpp"
#include "platform/atomic_write.hpp"
#include "platform/runtime_lease.hpp"
#include "support/paths.hpp"

namespace quenlow {
namespace {

namespace fs = std::filesystem;

// A package may hold files whose names begin with two dots; only a real way
// out of the source is refused.
TEST(FolderCopy, NamesBeginningWithTwoDotsAreCopied) {
  test::TempDir dir;
  const fs::path source = dir / "com.example.tool";
  for (const char* name : {"..notes", "...", "..hidden/inner.txt", "Editor/..keep"})
    test::write_file(source / name, std::string("contents of ") + name);
  auto copied = folder_copy(source, dir / "copy", [] { return false; });
  ASSERT_TRUE(copied) << copied.error().message;
  for (const char* name : {"..notes", "...", "..hidden/inner.txt", "Editor/..keep"})
    EXPECT_EQ(test::read_file(dir / "copy" / name), std::string("contents of ") + name) << name;
}

// The folder itself is never a link (the folder it points at would receive
// private files); links among its existing parents are the user's own.
TEST(FolderCreatePrivate, RefusesALinkInThePlaceOfTheFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "elsewhere");
  ASSERT_EQ(::chmod((dir / "elsewhere").c_str(), 0755), 0);
  fs::create_directory_symlink(dir / "elsewhere", dir / "linked");
  auto refused = folder_create_private(dir / "linked", "create runtime lease");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find((dir / "linked").string()), std::string::npos) << refused.error().message;
  EXPECT_EQ(test::mode_of(dir / "elsewhere"), 0755u);
  fs::create_symlink(dir / "missing", dir / "dangling");
  EXPECT_FALSE(folder_create_private(dir / "dangling"));
  EXPECT_FALSE(fs::exists(dir / "missing"));

  // A link among the parents is followed; the new folder is made behind it.
  ASSERT_TRUE(folder_create_private(dir / "linked" / "a" / "b"));
  EXPECT_EQ(test::mode_of(dir / "elsewhere" / "a" / "b"), 0700u);
  EXPECT_TRUE(folder_create_private(dir / "linked" / "a" / "b"));  // already there

  // A data directory whose runtimes entry is a link takes no lease there.
  const fs::path data = dir / "data";
  fs::create_directories(data);
  fs::create_directory_symlink(dir / "elsewhere", data / "runtimes");
  EXPECT_FALSE(runtime_lease_take(data));
  EXPECT_EQ(test::names_in(dir / "elsewhere"), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace quenlow
