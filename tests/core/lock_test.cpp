/*
 * Exercises an in-process mutex that refuses further use once a holder has failed, and a file lock
 * that keeps out other handles, threads and processes. The mutex tests move, release or unwind
 * guards and then look at what the next lock call returns. The file lock tests use a path in a
 * fresh temporary directory and an error builder supplied by the caller, and compare the resulting
 * codes and messages. The cross-process test also needs the lock_holder tool, whose first output
 * line tells when the lock is held.
 */
#include "core/lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/child_process.hpp"
#include "support/paths.hpp"

namespace quenlow {
namespace {

using namespace std::chrono_literals;

TEST(PoisonMutex, LocksAgainAfterNormalRelease) {
  PoisonMutex mutex{"library_lock", "The library lock failed. Restart Quenlow."};
  {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard);
    // The guard moves into another owner and still releases exactly once.
    PoisonMutex::Guard moved = std::move(*guard);
  }
  auto again = mutex.lock();
  ASSERT_TRUE(again);
  // Frees the mutex while the guard object is still in scope; the next lock call runs on this same
  // thread and could not succeed otherwise.
  again->unlock();
  EXPECT_TRUE(mutex.lock());
  EXPECT_FALSE(mutex.poisoned());
}

TEST(PoisonMutex, ThrowingHolderPoisonsWithTheOwnersError) {
  PoisonMutex mutex{"operation_state", "The operation state is unusable. Restart Quenlow."};
  EXPECT_THROW(
      {
        auto guard = mutex.lock();
        ASSERT_TRUE(guard);
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  EXPECT_TRUE(mutex.poisoned());
  // The second round shows that a refusal does not clear the poison: both calls return the error
  // made from the two constructor arguments.
  for (int i = 0; i < 2; ++i) {
    auto refused = mutex.lock();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), error_new("operation_state", "The operation state is unusable. Restart Quenlow."));
  }
}

TEST(PoisonMutex, WaiterSeesPoisonSetWhileItWaited) {
  PoisonMutex mutex{"cache_lock", "The cache lock failed."};
  auto held = mutex.lock();
  ASSERT_TRUE(held);
  // Starts as an error, so a failed result alone would not prove that the waiter ran; the check on
  // the code at the end does.
  Result<PoisonMutex::Guard> seen = std::unexpected(AppError{});
  std::thread waiter([&] { seen = mutex.lock(); });
  // Gives the waiter time to block inside lock before the holder fails. A waiter that starts later
  // still gets the same error, but then the waiting path goes untested.
  std::this_thread::sleep_for(20ms);
  try {
    // The guard must die through the throw to poison the mutex. Left in held, which lives outside
    // the try block, it would survive the exception.
    auto guard = std::move(held);
    throw 1;
  } catch (int) {
  }
  waiter.join();
  ASSERT_FALSE(seen);
  EXPECT_EQ(seen.error().code, "cache_lock");
}

// A lock taken and released inside a destructor that runs during unwinding
// belongs to a holder that did not fail.
TEST(PoisonMutex, LockUsedDuringUnrelatedUnwindingStaysUsable) {
  PoisonMutex mutex{"basket_lock", "The basket lock failed."};
  struct Cleanup {
    PoisonMutex& mutex;
    ~Cleanup() {
      auto guard = mutex.lock();
      EXPECT_TRUE(guard);
    }
  };
  try {
    // The destructor takes and releases the lock while the exception is already in flight.
    // Poisoning whenever an exception is active at release would wrongly fail this case.
    Cleanup cleanup{mutex};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.poisoned());
}

// The first part is the action named in messages about a file that cannot be opened; the callback
// builds the error for a lock that is held elsewhere.
FileLockErrors library_errors() {
  return {"open library lock", [](std::string_view reason) {
            return error_new("library_busy", "Quenlow’s library is being changed by another process: " + std::string(reason));
          }};
}

const std::string kWouldBlock =
    "Quenlow’s library is being changed by another process: lock acquisition failed because the operation would block";

TEST(FileLock, SecondHandleInTheSameProcessIsRefusedUntilClosed) {
  test::TempDir dir;
  auto path = dir / "library.lock";
  auto first = file_lock_acquire(path, library_errors());
  ASSERT_TRUE(first) << first.error().message;

  auto started = std::chrono::steady_clock::now();
  auto second = file_lock_acquire(path, library_errors());
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), error_new("library_busy", kWouldBlock));
  // The pauses add up to 95 ms, so 90 ms leaves a little slack. There is no upper bound, because a
  // loaded machine may take longer.
  EXPECT_GE(waited, 90ms);  // 19 pauses of 5 ms

  // Another thread is no different from another handle.
  std::thread([&] { EXPECT_FALSE(file_lock_try(path, library_errors())); }).join();

  first->release();
  EXPECT_TRUE(file_lock_try(path, library_errors()));
}

TEST(FileLock, CreatesPrivateFileAndNeverTruncates) {
  test::TempDir dir;
  auto fresh = dir / "workspace.lock";
  // The returned lock is a temporary, released at the end of this statement; the file itself must
  // remain for the stat call.
  ASSERT_TRUE(file_lock_acquire(fresh, library_errors()));
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto existing = dir / "old.lock";
  test::write_file(existing, "kept");
  ASSERT_TRUE(file_lock_acquire(existing, library_errors()));
  EXPECT_EQ(test::read_file(existing), "kept");
}

TEST(FileLock, OpenFailuresUseTheCallersAction) {
  test::TempDir dir;
  auto missing_parent = dir / "absent" / "library.lock";
  auto refused = file_lock_acquire(missing_parent, library_errors());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "filesystem");
  EXPECT_EQ(refused.error().message, "Could not open library lock " + missing_parent.string() + ": No such file or directory (os error 2)");

  // A lock file that is a link is never followed.
  auto target = dir / "elsewhere";
  auto link = dir / "linked.lock";
  std::filesystem::create_symlink(target, link);
  auto linked = file_lock_acquire(link, library_errors());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, "filesystem");
  // The link pointed at nothing, so opening through it with creation would have made the target.
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(FileLock, OtherProcessHoldingTheLock) {
  test::TempDir dir;
  auto path = dir / "workspace.lock";
  FileLockErrors errors{"open workspace lock", [](std::string_view reason) {
                          return error_new("workspace_busy", "Another Quenlow operation has this workspace locked: " + std::string(reason));
                        }};
  {
    // Held until this block ends, however slowly the machine runs.
    test::ChildProcess holder({test::test_tool("lock_holder").string(), path.string(), "600000"});
    // Blocks until the helper reports that it holds the lock; trying earlier could succeed and
    // fail the test.
    ASSERT_EQ(holder.read_line(), "locked");
    auto refused = file_lock_acquire(path, errors);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), error_new("workspace_busy",
                                         "Another Quenlow operation has this workspace locked: lock acquisition failed because the "
                                         "operation would block"));
    holder.kill();
  }
  {
    // Released within the 19 pauses: the acquisition succeeds.
    test::ChildProcess holder({test::test_tool("lock_holder").string(), path.string(), "40"});
    ASSERT_EQ(holder.read_line(), "locked");
    // The helper holds the lock for 40 ms and the retries span about 95 ms, so a later attempt
    // should find it free.
    auto acquired = file_lock_acquire(path, errors);
    EXPECT_TRUE(acquired) << acquired.error().message;
    EXPECT_EQ(holder.wait(), 0);
  }
}

}  // namespace
}  // namespace quenlow
