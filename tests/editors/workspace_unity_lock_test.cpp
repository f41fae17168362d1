#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/ids.hpp"
#include "editors/workspace_unity_lock.hpp"
#include "support/app_error.hpp"
#include "support/child_process.hpp"
#include "support/paths.hpp"
#include "support/unity_standin.hpp"

namespace quenlow::test {
namespace {

const char* kBusy = "Unity or another process has this workspace open.";

class UnityLockTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path workspace = dir / "Workspace";
  std::filesystem::path unity = unity_standin_install(dir / "editor");
  std::filesystem::path lock_file = workspace / "Temp" / "UnityLockfile";
  void SetUp() override { std::filesystem::create_directories(workspace / "Assets"); }

  // A stand-in holding the lock the way Unity would, until the test ends.
  std::unique_ptr<ChildProcess> holder(const std::string& kind) {
    // The tests continue only after reading ready, which they take as the sign that the lock is
    // held. The caller owns the process, and destroying the object ends it.
    auto child = std::make_unique<ChildProcess>(std::vector<std::string>{
        unity.native(), "-projectPath", workspace.native(), "-standin-lock", kind, "-standin-stdout", "ready",
        "-standin-sleep-ms", "600000"});
    EXPECT_EQ(child->read_line(), "ready");
    return child;
  }
};

TEST_F(UnityLockTest, AbsentOrUnheldLockFilePasses) {
  // Three unheld states must pass: no Temp folder, Temp without the file, and a file that nobody
  // has locked.
  EXPECT_TRUE(workspace_unity_lock_check(workspace).has_value());
  std::filesystem::create_directories(workspace / "Temp");
  EXPECT_TRUE(workspace_unity_lock_check(workspace).has_value());
  // Unity left its lock file behind after closing: not busy, and untouched.
  write_file(lock_file, "left behind");
  EXPECT_TRUE(workspace_unity_lock_check(workspace).has_value());
  EXPECT_TRUE(workspace_ready_check(workspace).has_value());
  EXPECT_EQ(read_file(lock_file), "left behind");
}

TEST_F(UnityLockTest, AFlockOrARecordLockHeldByAnotherProcessMeansBusy) {
  // On Linux flock locks and record locks do not see each other, so the check has to look for both
  // kinds.
  for (const char* kind : {"flock", "ofd"}) {
    SCOPED_TRACE(kind);
    auto child = holder(kind);
    EXPECT_APP_ERROR(workspace_unity_lock_check(workspace), "project_busy", kBusy);
    EXPECT_APP_ERROR(workspace_ready_check(workspace), "project_busy", kBusy);
    child.reset();  // ends the holder; the lock goes with it
    EXPECT_TRUE(workspace_unity_lock_check(workspace).has_value());
  }
}

TEST_F(UnityLockTest, AClassicRecordLockOnPartOfTheFileIsSeenToo) {
  std::filesystem::create_directories(workspace / "Temp");
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // A record lock may lie beyond the end of a file, so byte 10 of this empty file can be locked.
  lock.l_start = 10;
  lock.l_len = 1;  // any part of the file counts
  ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
  // Classic record locks belong to the process, and closing any descriptor of the file drops them.
  // A check that opens and closes the file here may release this lock, so only one check is made
  // while it is held.
  EXPECT_APP_ERROR(workspace_unity_lock_check(workspace), "project_busy", kBusy);
  ::close(fd);
  EXPECT_TRUE(workspace_unity_lock_check(workspace).has_value());
}

TEST_F(UnityLockTest, UnreadableLockFileIsAFilesystemError) {
  // Opening a folder for writing fails with error 21. That must come back as an error of its own,
  // not as busy or free.
  std::filesystem::create_directories(lock_file);  // a folder where the file should be
  auto checked = workspace_unity_lock_check(workspace);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().code, "filesystem");
  EXPECT_EQ(checked.error().message,
            "Could not inspect workspace lock " + lock_file.native() + ": Is a directory (os error 21)");
}

TEST_F(UnityLockTest, ReadyCheckAsksThePendingChangeGateFirst) {
  auto child = holder("flock");
  // The workspace is now both locked and left with a journal that cannot be read. Getting
  // recovery_required and not project_busy proves which check runs first.
  write_file(workspace / ".quenlow" / "transactions" / id_generate() / "journal.json", "not a journal");
  auto ready = workspace_ready_check(workspace);
  ASSERT_FALSE(ready.has_value());
  EXPECT_EQ(ready.error().code, "recovery_required");
}

}  // namespace
}  // namespace quenlow::test
