// Waits that end: a test that waits for an effect fails, naming the effect,
// when the effect does not come within its bound, instead of hanging until
// CTest's limit ends the whole binary without a word.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace quenlow::test {

// Long enough for a sanitizer build on two busy cores, short beside CTest's limit.
inline constexpr std::chrono::milliseconds kWaitBound{std::chrono::minutes(2)};

// Polls `done` until it holds. When `bound` runs out the test fails at the
// caller's line naming `what`, and the wait throws so the test stops there
// (from a helper thread that ends the binary, with the same message).
void wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound, const std::string& what,
                std::source_location where = std::source_location::current());

// What wait_until does when its bound has run out; for waits of their own kind.
[[noreturn]] void wait_timed_out(std::chrono::milliseconds bound, const std::string& what,
                                 std::source_location where = std::source_location::current());

// Waits for a std::async result within `bound` and answers it; fails naming
// `what` when it has not come.
template <class T>
T future_get(std::future<T>& future, std::chrono::milliseconds bound, const std::string& what,
             std::source_location where = std::source_location::current()) {
  if (future.wait_for(bound) != std::future_status::ready) wait_timed_out(bound, what, where);
  return future.get();
}

// Waits for a started child to exit within `bound` and reaps it, answering
// its exit code; fails naming `what` when it is still running.
int process_exit_wait(Process& process, std::chrono::milliseconds bound, const std::string& what,
                      std::source_location where = std::source_location::current());

// Counts "quenlow:workspace-changed" events (one per finished operation), so
// a test can wait for a worker.
struct Events {
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;
  void wait_for(int n, std::chrono::milliseconds bound = kWaitBound,
                std::source_location where = std::source_location::current());
  // An event sink for runtime_new that counts into `events`.
  static std::function<void(std::string_view, std::string_view)> sink(const std::shared_ptr<Events>& events);
};

}  // namespace quenlow::test
