#include "core/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

namespace quenlow {

PoisonMutex::PoisonMutex(std::string code, std::string message) : code_(std::move(code)), message_(std::move(message)) {}

Result<PoisonMutex::Guard> PoisonMutex::lock() {
  if (poisoned()) return std::unexpected(poisoned_error());
  mutex_.lock();
  // A holder may have failed while this thread waited.
  if (poisoned()) {
    mutex_.unlock();
    return std::unexpected(poisoned_error());
  }
  return Guard(this);
}

PoisonMutex::Guard::Guard(PoisonMutex* owner) : owner_(owner), uncaught_at_lock_(std::uncaught_exceptions()) {}

PoisonMutex::Guard::Guard(Guard&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), uncaught_at_lock_(other.uncaught_at_lock_) {}

PoisonMutex::Guard& PoisonMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    uncaught_at_lock_ = other.uncaught_at_lock_;
  }
  return *this;
}

PoisonMutex::Guard::~Guard() { release(); }

void PoisonMutex::Guard::unlock() { release(); }

void PoisonMutex::Guard::release() {
  if (!owner_) return;
  // More exceptions in flight than when the lock was taken: the holder is
  // being unwound and may have left the protected state half changed.
  if (std::uncaught_exceptions() > uncaught_at_lock_) owner_->poisoned_.store(true, std::memory_order_release);
  owner_->mutex_.unlock();
  owner_ = nullptr;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<FileLock> file_lock_attempt(const std::filesystem::path& path, const FileLockErrors& errors, int attempts) {
  // flock locks belong to the open file description, so a second open of the
  // same file in this process is refused like another process would be.
  // A lock file is never a link: following one could lock (or create) a file
  // somewhere else.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(error_from_io(errors.open_action, path, errno));
  FileLock held(fd);

  for (int attempt = 1;; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return held;
    int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) return std::unexpected(errors.busy(kLockReasonIo));
    if (attempt >= attempts) return std::unexpected(errors.busy(kLockReasonWouldBlock));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace quenlow
