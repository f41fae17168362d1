/*
 * Checks the guards that come before a workspace change: the exclusive lock on the workspace, the
 * refusal of symbolic links along a path, and the rules for a list of paths. The lock tests use
 * real files and a second process, and they also look for files that a refusal might have created
 * by mistake. The path rules work on text alone and are run from a table of inputs and expected
 * errors.
 */
#include <sys/stat.h>

#include <chrono>

#include "support/child_process.hpp"
#include "transaction_support.hpp"
#include "transactions/transaction_paths.hpp"
#include "transactions/workspace_lock.hpp"
#include "transactions/workspace_path_link_check.hpp"

namespace quenlow {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// The same text is expected whether the holder is this process or another one.
const std::string kBusy = "Another Quenlow operation has this workspace locked: lock acquisition failed because the operation would block";

// Shows that the lock belongs to the held object and not to the file: it is freed when the object
// goes out of scope or its process dies, while workspace.lock remains on disk, empty.
TEST(WorkspaceLock, FreeLockHeldByAnotherProcessAndReleased) {
  TempDir dir;
  fs::path ws = dir / "ws";
  fs::create_directories(ws);
  {
    auto lock = workspace_lock_acquire(ws);
    ASSERT_TRUE(lock.has_value()) << lock.error().message;
    // Every acquisition opens its own handle, so this process is excluded too.
    EXPECT_APP_ERROR(workspace_lock_acquire(ws), "workspace_busy", kBusy);
  }
  // The result is a temporary, so this lock is released at the end of the statement and the child
  // process can take it next.
  EXPECT_TRUE(workspace_lock_acquire(ws).has_value());
  EXPECT_TRUE(fs::is_regular_file(ws / ".quenlow/workspace.lock"));
  EXPECT_EQ(fs::file_size(ws / ".quenlow/workspace.lock"), 0u);

  test::ChildProcess holder({test::test_tool("lock_holder").string(), (ws / ".quenlow/workspace.lock").string(), "5000"});
  // Waiting for this line makes sure that the child holds the lock before the next attempt;
  // otherwise the two would race.
  ASSERT_EQ(holder.read_line(), "locked");
  auto started = std::chrono::steady_clock::now();
  EXPECT_APP_ERROR(workspace_lock_acquire(ws), "workspace_busy", kBusy);
  // 20 tries with 19 pauses of 5 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(90));
  // The system drops the lock when the process is gone, so the child is waited for before the lock
  // is tried again.
  holder.kill();
  holder.wait();
  EXPECT_TRUE(workspace_lock_acquire(ws).has_value());
  EXPECT_TRUE(fs::exists(ws / ".quenlow/workspace.lock"));
}

// A refused workspace must stay as it was. This matters most for links, where creating the state
// folder would write into the link's target.
TEST(WorkspaceLock, RefusalsCreateNothing) {
  TempDir dir;
  EXPECT_APP_ERROR(workspace_lock_acquire(dir / "missing"), "project_missing",
                   "The workspace folder is not available. Recovery has not created or changed it.");
  EXPECT_FALSE(fs::exists(dir / "missing"));

  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_APP_ERROR(workspace_lock_acquire(dir / "link"), "workspace_symlink", "The workspace folder changed into a symbolic link.");
  // With a trailing slash the system resolves the link and reports the folder behind it, so the
  // slash must not hide the link from the check.
  EXPECT_APP_ERROR(workspace_lock_acquire(dir.path().string() + "/link/"), "workspace_symlink",
                   "The workspace folder changed into a symbolic link.");
  EXPECT_FALSE(fs::exists(dir / "real/.quenlow"));

  // A link at .quenlow itself.
  fs::create_directories(dir / "ws2");
  fs::create_directory_symlink(dir / "real", dir / "ws2/.quenlow");
  EXPECT_APP_ERROR(workspace_lock_acquire(dir / "ws2"), "workspace_symlink",
                   "A transaction cannot change a symbolic link: " + (dir / "ws2/.quenlow").string());
  EXPECT_FALSE(fs::exists(dir / "real/workspace.lock"));
}

TEST(WorkspaceLock, LockFileMustBeAnOrdinaryFile) {
  TempDir dir;
  fs::path ws = dir / "ws";
  fs::create_directories(ws / ".quenlow");
  // The link points to nothing. Opening it in the ordinary way with permission to create would
  // make the file "nowhere" outside the state folder, which the check below rules out.
  fs::create_symlink(dir / "nowhere", ws / ".quenlow/workspace.lock");
  EXPECT_APP_ERROR(workspace_lock_acquire(ws), "workspace_symlink", "The Quenlow workspace lock is a symbolic link.");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  fs::remove(ws / ".quenlow/workspace.lock");
  ASSERT_EQ(::mkfifo((ws / ".quenlow/workspace.lock").c_str(), 0600), 0);
  auto fifo = workspace_lock_acquire(ws);  // must not block on the FIFO
  ASSERT_FALSE(fifo.has_value());
  // Just the code is compared here, so the wording of the message for a FIFO is left open.
  EXPECT_EQ(fifo.error().code, "filesystem");
}

TEST(WorkspacePathLinkCheck, LinksOnTheWayAreRefused) {
  TempDir dir;
  fs::path ws = dir / "ws";
  fs::create_directories(ws / "Assets");
  fs::create_directories(dir / "elsewhere/com.a");
  EXPECT_TRUE(workspace_path_link_check(ws, "Packages/com.a/package.json").has_value());  // nothing exists yet
  fs::create_directory_symlink(dir / "elsewhere", ws / "Packages");
  // The message names the link itself, Packages, and not the longer path that was asked for.
  EXPECT_APP_ERROR(workspace_path_link_check(ws, "Packages/com.a/package.json"), "workspace_symlink",
                   "A transaction cannot change a symbolic link: " + (ws / "Packages").string());
  EXPECT_APP_ERROR(workspace_path_link_check(ws, "Packages"), "workspace_symlink",
                   "A transaction cannot change a symbolic link: " + (ws / "Packages").string());
  // The target itself, even dangling.
  fs::create_symlink(dir / "gone", ws / "Assets/x.txt");
  // A test for existence follows the link and finds nothing, so the check has to look at the link
  // itself to refuse this one.
  EXPECT_APP_ERROR(workspace_path_link_check(ws, "Assets/x.txt"), "workspace_symlink",
                   "A transaction cannot change a symbolic link: " + (ws / "Assets/x.txt").string());
  EXPECT_TRUE(workspace_path_link_check(ws, "Assets/y.txt").has_value());
}

// Checks the form of the paths, their top folder and their overlap, with no file system involved.
TEST(TransactionPaths, Rules) {
  struct Case {
    std::vector<std::string> paths;
    std::string code;  // "" passes
    std::string message;
  };
  const std::string area = "Recovery paths must belong to Assets, Packages or ProjectSettings.";
  const std::string overlap = "Transaction paths repeat or overlap.";
  // Overlap is judged by whole path parts, so "Assets/a" and "Assets/ab" may stand together, while
  // a folder and a file inside it clash in either order. "Assets/A" and "assets\a" are the same
  // path, because A-Z is folded and a backslash counts as a slash. CON is a reserved device name
  // on Windows, even with an extension.
  std::vector<Case> cases = {
      {{"Assets"}, "", ""},
      {{"ASSETS/a", "packages/b", "ProjectSettings/c"}, "", ""},
      {{"Assets/a", "Assets/ab"}, "", ""},
      {{"Assets/\xC3\x89", "Assets/\xC3\xA9"}, "", ""},  // only A-Z fold here
      {{"Library/x"}, "transaction_paths", area},
      {{"Temp"}, "transaction_paths", area},
      {{"Assets2/x"}, "transaction_paths", area},
      {{"Assets/A", "assets\\a"}, "transaction_paths", overlap},
      {{"Packages/com.a", "Packages/com.a/package.json"}, "transaction_paths", overlap},
      {{"Packages/com.a/package.json", "Packages/com.a"}, "transaction_paths", overlap},
      {{"Packages/com.a/", "Packages/com.a"}, "transaction_paths", overlap},
      {{"Assets/../x"}, "unsafe_path", "Unsafe path component in Assets/../x"},
      {{"/Assets/x"}, "unsafe_path", "Unsafe relative path: /Assets/x"},
      {{"Assets/ok", "Assets/CON.txt"}, "unsafe_path", "Unsafe path component in Assets/CON.txt"},
  };
  for (const auto& c : cases) {
    // Labels a failure with the last path of the row, which is the offending one in the rows where
    // a good path comes first.
    SCOPED_TRACE(c.paths.back());
    auto result = transaction_paths_check(c.paths);
    if (c.code.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().message;
    } else {
      EXPECT_APP_ERROR(result, c.code, c.message);
    }
  }

  // 10000 paths pass and 10001 do not. The extra one is also in a wrong folder and stands first,
  // yet the error is about the number, so the count is checked before the single paths.
  std::vector<std::string> many;
  for (int i = 0; i < 10000; ++i) many.push_back("Assets/f" + std::to_string(i));
  EXPECT_TRUE(transaction_paths_check(many).has_value());
  many.insert(many.begin(), "Library/first-is-invalid");
  EXPECT_APP_ERROR(transaction_paths_check(many), "transaction_paths", "This transaction has too many paths.");
}

}  // namespace
}  // namespace quenlow
