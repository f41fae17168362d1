// Waiting for an effect in tests: poll it, with a bound that fails the wait.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quenlow::test {

// Polls `done` until it holds (true) or `bound` has passed (false); the
// caller's assertion names what it waited for.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace quenlow::test
