// Spaces out progress reports: each one rewrites the operation's history
// file (and flushes it), so one per file would cost more than the files.
#pragma once

#include <chrono>

namespace quenlow {

class ProgressThrottle {
 public:
  ProgressThrottle() = default;
  explicit ProgressThrottle(std::chrono::milliseconds every) : every_(every) {}
  // True for the first call and then at most once per interval.
  bool due() {
    auto now = std::chrono::steady_clock::now();
    if (started_ && now - last_ < every_) return false;
    started_ = true;
    last_ = now;
    return true;
  }

 private:
  std::chrono::milliseconds every_{100};
  std::chrono::steady_clock::time_point last_{};
  bool started_ = false;
};

}  // namespace quenlow
