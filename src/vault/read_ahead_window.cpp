#include "vault/read_ahead_window.hpp"

namespace quenlow {

namespace {

// Sleeping readers are woken once this much room has opened (or at once
// when the writer has caught up with them), not for every file written.
constexpr std::size_t kWindowWakeFiles = 256;
constexpr uint64_t kWindowWakeBytes = uint64_t{8} << 20;

}  // namespace

ReadAheadWindow::ReadAheadWindow(std::vector<uint64_t> costs) : costs_(std::move(costs)) {}

std::optional<std::size_t> ReadAheadWindow::take(const std::function<void(bool waiting)>& waiting) {
  std::optional<std::size_t> taken;
  bool waited = false;
  {
    std::unique_lock guard(lock_);
    if (!may_take()) {
      ++waiting_;
      // Told outside the lock: the writer's side has a lock of its own.
      guard.unlock();
      waiting(true);
      guard.lock();
      room_signal_.wait(guard, [&] { return may_take(); });
      --waiting_;
      waited = true;
    }
    if (!stopped_ && next_ < costs_.size()) {
      ahead_cost_ += costs_[next_];
      taken = next_++;
    }
  }
  if (waited) waiting(false);
  return taken;
}

void ReadAheadWindow::passed() {
  bool wake;
  {
    std::lock_guard guard(lock_);
    ahead_cost_ -= costs_[writing_];
    ++writing_;
    wake = waiting_ > 0 && (next_ <= writing_ || has_room(kWindowWakeFiles, kWindowWakeBytes));
  }
  if (wake) room_signal_.notify_all();
}

void ReadAheadWindow::stop() {
  {
    std::lock_guard guard(lock_);
    stopped_ = true;
  }
  room_signal_.notify_all();
}

// The file the writer waits on may always start.
bool ReadAheadWindow::may_take() const {
  if (stopped_ || next_ >= costs_.size() || next_ <= writing_) return true;
  return has_room(1, 1);
}

bool ReadAheadWindow::has_room(std::size_t files, uint64_t bytes) const {
  return next_ - writing_ + files <= kMaxFiles && ahead_cost_ + bytes <= kMaxBytes;
}

}  // namespace quenlow
