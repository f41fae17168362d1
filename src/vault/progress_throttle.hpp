// Spaces out progress reports: each one rewrites the operation's history
// file (and flushes it), so one per file would cost more than the files.
// A report held back is not lost: finish() delivers the last one, so an
// operation always ends with its final figures on record.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "dispatch/operation_monitor.hpp"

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

  // Reports now when due; otherwise keeps the figures for finish().
  Result<void> report(OperationEntry& operation, std::string phase, uint64_t completed, uint64_t total, uint64_t bytes,
                      std::string message) {
    if (!due()) {
      held_ = Held{std::move(phase), completed, total, bytes, std::move(message)};
      return ok();
    }
    held_.reset();
    return operation_progress_set(operation, phase, completed, total, bytes, std::move(message));
  }

  // Delivers the last report held back, if any.
  Result<void> finish(OperationEntry& operation) {
    if (!held_) return ok();
    Held last = std::move(*held_);
    held_.reset();
    return operation_progress_set(operation, last.phase, last.completed, last.total, last.bytes,
                                            std::move(last.message));
  }

 private:
  struct Held {
    std::string phase;
    uint64_t completed = 0;
    uint64_t total = 0;
    uint64_t bytes = 0;
    std::string message;
  };
  std::chrono::milliseconds every_{100};
  std::chrono::steady_clock::time_point last_{};
  bool started_ = false;
  std::optional<Held> held_;
};

}  // namespace quenlow
