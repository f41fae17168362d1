// A value handed once from one thread to another, or closed without one.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace quenlow {

template <class T>
class HandOff {
 public:
  // The first of put() and close() decides what take() answers.
  void put(T value) { settle(std::move(value)); }
  void close() { settle(std::nullopt); }

  // Waits for put() or close(); the value, or nullopt when closed without one.
  std::optional<T> take() {
    std::unique_lock guard(lock_);
    settled_signal_.wait(guard, [&] { return settled_; });
    return std::move(value_);
  }

 private:
  void settle(std::optional<T> value) {
    {
      std::lock_guard guard(lock_);
      if (settled_) return;
      value_ = std::move(value);
      settled_ = true;
    }
    settled_signal_.notify_all();
  }

  std::mutex lock_;  // guards settled_ and value_
  std::condition_variable settled_signal_;
  bool settled_ = false;
  std::optional<T> value_;
};

}  // namespace quenlow
