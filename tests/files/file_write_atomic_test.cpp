/*
 * Checks that file_write_atomic and AtomicWriteBatch leave each target with either its whole old
 * or its whole new contents. The tests look at contents, modes and leftover temporary names after
 * a success, after an error and after the writer is killed. The kill tests start a helper program,
 * wait for its ready line, kill it after a random delay and let uniform_fill judge the files. A
 * batch stages its files through write and replaces the targets in finish, so it gives this
 * promise for each file, not for the set.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>
#include <tuple>

#include "files/file_helpers.hpp"
#include "support/child_process.hpp"
#include "support/paths.hpp"

namespace quenlow {
namespace {

using namespace std::chrono_literals;
using test::mode_of;
using test::names_in;
using test::UmaskScope;

// New files and folders get the modes the user's umask gives anything new.
TEST(FileWriteAtomic, CreatesMissingFoldersAndFilesAsTheUmaskSays) {
  test::TempDir dir;
  // A new file gets 0666 and a new folder 0777 without the bits in the mask: 077 gives 0600 and
  // 0700. Each mask has its own subfolder, so its folders are created under that mask.
  for (auto [mask, file, folder] : {std::tuple{022u, 0644u, 0755u}, {077u, 0600u, 0700u}, {002u, 0664u, 0775u}}) {
    UmaskScope umask(mask);
    auto target = dir / std::to_string(mask) / "b/doc.json";
    ASSERT_TRUE(file_write_atomic(target, "{}"));
    EXPECT_EQ(mode_of(target), file) << mask;
    EXPECT_EQ(mode_of(target.parent_path()), folder) << mask;
  }
  UmaskScope umask(022);
  auto target = dir / "a/b/c/doc.json";
  ASSERT_TRUE(file_write_atomic(target, "{}"));
  EXPECT_EQ(test::read_file(target), "{}");
  // The contents are staged in the target's folder, so this also shows that no temporary file
  // stayed there.
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"doc.json"});

  ASSERT_TRUE(file_write_atomic(target, ""));
  EXPECT_EQ(test::read_file(target), "");
}

TEST(FileWriteAtomic, ReplacedFileKeepsItsMode) {
  test::TempDir dir;
  UmaskScope umask(022);
  // Under mask 022 a new file would get 0644, so the other modes show that the old file's mode is
  // carried over. Mode 0400 shows that a read-only target can still be replaced.
  for (unsigned mode : {0644u, 0664u, 0755u, 0400u}) {
    auto target = dir / "kept.txt";
    std::filesystem::remove(target);
    // The old text is longer than the new one, so a leftover tail would show up in the comparison.
    test::write_file(target, "old contents that are longer");
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    ASSERT_TRUE(file_write_atomic(target, "new"));
    EXPECT_EQ(test::read_file(target), "new");
    EXPECT_EQ(mode_of(target), mode);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept.txt"});
  }
}

TEST(FileWriteAtomic, FolderTargetFailsAndStaysUntouched) {
  test::TempDir dir;
  auto target = dir / "folder";
  test::write_file(target / "inner.txt", "inside");
  auto refused = file_write_atomic(target, "data");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), error_new("filesystem", "Could not replace file " + target.string() +
                                                         ": failed to persist temporary file: Is a directory (os error 21)"));
  // The failure comes only when the staged file is moved into place, so the temporary file must be
  // removed on this path as well.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder"});
  EXPECT_EQ(test::read_file(target / "inner.txt"), "inside");
}

TEST(FileWriteAtomic, PathAndFolderFailures) {
  // A bare name counts as having no parent folder; it is refused and not written to the current
  // folder.
  for (const char* bad : {"", "/", "name"}) {
    auto refused = file_write_atomic(bad, "x");
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), error_new("file_path", "The file needs a parent folder.")) << bad;
  }

  test::TempDir dir;
  // A plain file stands where a folder is needed, so the missing folder below it cannot be
  // created.
  test::write_file(dir / "plain", "file");
  auto parent = dir / "plain" / "sub";
  auto blocked = file_write_atomic(parent / "doc.json", "x");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, "filesystem");
  EXPECT_TRUE(blocked.error().message.starts_with("Could not create directory " + parent.string() + ": ")) << blocked.error().message;

  // Root is not held back by permission bits, so the write would succeed and the check would mean
  // nothing.
  if (::geteuid() != 0) {
    auto locked = dir / "read-only";
    std::filesystem::create_directory(locked);
    ASSERT_EQ(::chmod(locked.c_str(), 0500), 0);
    auto denied = file_write_atomic(locked / "doc.json", "x");
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), error_new("filesystem", "Could not stage file " + locked.string() + ": Permission denied (os error 13)"));
  }
}

// A write that fails part-way (here: the file size limit) leaves the old
// target and no temporary file.
TEST(FileWriteAtomic, FailedWriteRemovesItsTemporaryFile) {
  test::TempDir dir;
  auto target = dir / "doc.json";
  test::write_file(target, "old");
  // The size limit holds for a whole process, so it is set in a child and the test process keeps
  // its own.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The 5000 bytes written below run past this limit of 1000. Going past it normally ends the
    // process with SIGXFSZ; with that signal ignored, the write returns error 27 instead.
    struct rlimit limit {1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto result = file_write_atomic(target, std::string(5000, 'x'));
    // A failed check in the child would not reach the parent's test result, so the outcome travels
    // back as the exit code.
    bool expected = !result && result.error().message == "Could not write file " + target.string() + ": File too large (os error 27)";
    ::_exit(expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(test::read_file(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.json"});
}

// The target holds one whole version: every byte equal to the first one, and
// the full size.
char uniform_fill(const std::filesystem::path& path, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  // Zero is also the answer for torn contents, so writers must not fill their files with zero
  // bytes.
  char fill = 0;
  std::size_t total = 0;
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // The last read is usually short and ends the stream, but its bytes still have to be checked,
    // so the count decides and not the stream state.
    std::size_t n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    if (total == 0) fill = chunk[0];
    for (std::size_t i = 0; i < n; ++i)
      if (chunk[i] != fill) return 0;
    total += n;
  }
  // Equal bytes are not enough: a file cut short has them too, so the total must match as well.
  return total == size ? fill : 0;
}

TEST(FileWriteAtomic, KilledWriterLeavesOldOrNewContents) {
  // 100 MiB take long enough to write that a kill can land in the middle of a replacement.
  constexpr std::size_t kSize = 100u << 20;
  test::TempDir dir;
  auto target = dir / "big.bin";
  ASSERT_TRUE(file_write_atomic(target, std::string(kSize, 'A')));

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(0, 600);
  char previous = 'A';
  for (int round = 0; round < 5; ++round) {
    // The writer says when its contents are ready; the kill then lands at a
    // random point of its first or a later replacement.
    const char first = static_cast<char>('B' + round * 5);
    test::ChildProcess writer({test::test_tool("atomic_writer").string(), target.string(), std::to_string(kSize), std::string(1, first)});
    ASSERT_EQ(writer.read_line(), "ready");
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    writer.kill();
    // This status proves that the writer was still running when it was killed, so the round really
    // tested an interruption.
    ASSERT_EQ(writer.wait(), -SIGKILL) << "the writer failed on its own";

    char fill = uniform_fill(target, kSize);
    ASSERT_NE(fill, 0) << "torn contents after round " << round;
    // Each round has five letters of its own, B to F in round 0 and V to Z in round 4, so the fill
    // tells which round wrote it. The previous fill is right when the kill came before the first
    // replacement.
    EXPECT_TRUE(fill == previous || (fill >= first && fill <= first + 4)) << fill;
    previous = fill;
    // A killed writer may leave its temporary file; nothing else.
    for (const auto& name : names_in(dir.path())) {
      if (name == "big.bin") continue;
      EXPECT_TRUE(name.starts_with(".tmp") && temp_name_is_ours(name)) << name;
      // Removed so that the next round sees only what its own writer left.
      std::filesystem::remove(dir / name);
    }
  }
}

// A batch longer than its open-file bound, over two folders: every file
// replaced, modes kept as file_write_atomic keeps them, nothing staged left.
TEST(AtomicWriteBatch, ReplacesEveryFileAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  UmaskScope umask(022);
  test::write_file(dir / "a/0", "old");
  ASSERT_EQ(::chmod((dir / "a/0").c_str(), 0644), 0);
  {
    // The inner scope destroys the batch before the checks, so they also cover what its destructor
    // does.
    AtomicWriteBatch batch;
    // Even numbers go to a and odd ones to b. Only a/0 exists beforehand, so the batch both
    // replaces a file and creates a folder.
    for (int i = 0; i < 150; ++i)
      ASSERT_TRUE(batch.write(dir / (i % 2 ? "b" : "a") / std::to_string(i), "new " + std::to_string(i)));
    ASSERT_TRUE(batch.finish());
  }
  for (int i = 0; i < 150; ++i)
    EXPECT_EQ(test::read_file(dir / (i % 2 ? "b" : "a") / std::to_string(i)), "new " + std::to_string(i));
  EXPECT_EQ(mode_of(dir / "a/0"), 0644u);
  // A new file, so its 0644 comes from the umask; a/0 has the same mode but brought it from the
  // file it replaced.
  EXPECT_EQ(mode_of(dir / "b/1"), 0644u);
  for (const char* folder : {"a", "b"})
    for (const auto& name : names_in(dir / folder)) EXPECT_FALSE(name.starts_with(".tmp")) << name;
}

// A failed rename stops the batch: files before it are new, files after it
// old, and the staged copies are gone. A batch never finished changes nothing.
TEST(AtomicWriteBatch, FailureAndAbandonLeaveWholeFiles) {
  test::TempDir dir;
  for (const char* name : {"1", "3"}) test::write_file(dir / name, "old");
  test::write_file(dir / "2" / "inner", "inside");  // a folder: cannot be replaced
  {
    AtomicWriteBatch batch;
    // Staging for the folder 2 succeeds, since the target is only touched in finish; the error
    // therefore appears there.
    for (const char* name : {"1", "2", "3"}) ASSERT_TRUE(batch.write(dir / name, "new"));
    auto finished = batch.finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error(), error_new("filesystem", "Could not replace file " + (dir / "2").string() +
                                                            ": failed to persist temporary file: Is a directory (os error 21)"));
  }
  EXPECT_EQ(test::read_file(dir / "1"), "new");
  EXPECT_EQ(test::read_file(dir / "3"), "old");
  {
    // Destroyed without finish, so the staged text must vanish and the target keep its contents.
    AtomicWriteBatch batch;
    ASSERT_TRUE(batch.write(dir / "1", "newer"));
  }
  EXPECT_EQ(test::read_file(dir / "1"), "new");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(AtomicWriteBatch, KilledWriterLeavesOldOrNewContents) {
  constexpr std::size_t kSize = 64u << 10;
  constexpr int kFiles = 100;
  test::TempDir dir;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(0, 300);
  for (int round = 0; round < 10; ++round) {
    // The first letters are A, F, K and P in turn, so neighbouring rounds write different fills
    // and a mix of two rounds within one file shows up.
    const char first = static_cast<char>('A' + (round % 4) * 5);
    test::ChildProcess writer({test::test_tool("batch_writer").string(), dir.path().string(), std::to_string(kFiles),
                               std::to_string(kSize), std::string(1, first)});
    ASSERT_EQ(writer.read_line(), "ready");
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    writer.kill();
    ASSERT_EQ(writer.wait(), -SIGKILL) << "the writer failed on its own";
    // Only files that exist are judged, since an early kill may leave some not yet created. Old
    // and new files may stand side by side; each one just has to be whole.
    for (const auto& name : names_in(dir.path())) {
      if (name.starts_with(".tmp")) {
        std::filesystem::remove(dir / name);
        continue;
      }
      ASSERT_NE(uniform_fill(dir / name, kSize), 0) << "torn file " << name << " after round " << round;
    }
  }
}

}  // namespace
}  // namespace quenlow
