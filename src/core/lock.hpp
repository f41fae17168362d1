// In-process locks that turn unusable when a holder fails, and exclusive
// cross-process lock files.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quenlow {

// A mutex that is poisoned when a holder's guard is destroyed by an exception
// unwinding through it. Every later lock() answers the owner's error instead of
// handing out state that a failed holder may have left half changed.
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

    // Releases early; the guard is then empty.
    void unlock();

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* owner);
    void release();

    PoisonMutex* owner_ = nullptr;
    int uncaught_at_lock_ = 0;
  };

  // code/message: the error every lock() answers once the mutex is poisoned.
  PoisonMutex(std::string code, std::string message);
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Blocks until the mutex is free; fails when it is poisoned.
  Result<Guard> lock();
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  AppError poisoned_error() const { return error_new(code_, message_); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::string code_;
  std::string message_;
};

// The two reasons a file lock can be refused; callers put them after their
// own busy message.
inline constexpr std::string_view kLockReasonWouldBlock = "lock acquisition failed because the operation would block";
inline constexpr std::string_view kLockReasonIo = "lock acquisition failed due to I/O error";

// How a caller words the failures of its own lock file.
struct FileLockErrors {
  // error_from_io action when the file cannot be opened ("open library lock").
  std::string open_action;
  // Builds the busy error from one of the kLockReason texts.
  std::function<AppError(std::string_view reason)> busy;
};

// An open lock file holding an exclusive flock. Closing it (destruction or
// release()) is the only way the lock is released.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const { return fd_ >= 0; }
  void release();

 private:
  friend Result<FileLock> file_lock_attempt(const std::filesystem::path&, const FileLockErrors&, int);
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Opens (creating it with mode 0600, never truncating) and locks the file.
// A lock held elsewhere, by another process or another handle of this one, is
// tried `attempts` times with 5 ms pauses before the busy error.
Result<FileLock> file_lock_attempt(const std::filesystem::path& path, const FileLockErrors& errors, int attempts);

// The standard 20 attempts (at most about 95 ms of waiting).
inline Result<FileLock> file_lock_acquire(const std::filesystem::path& path, const FileLockErrors& errors) {
  return file_lock_attempt(path, errors, 20);
}

// One attempt, no waiting.
inline Result<FileLock> file_lock_try(const std::filesystem::path& path, const FileLockErrors& errors) {
  return file_lock_attempt(path, errors, 1);
}

}  // namespace quenlow
