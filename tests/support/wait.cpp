#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace quenlow::test {

void wait_timed_out(std::chrono::milliseconds bound, const std::string& what, std::source_location where) {
  std::string message = "timed out after " + std::to_string(bound.count()) + " ms waiting for " + what;
  ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << message;
  throw std::runtime_error(std::string(where.file_name()) + ":" + std::to_string(where.line()) + ": " + message);
}

void wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound, const std::string& what,
                std::source_location where) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) wait_timed_out(bound, what, where);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Events::wait_for(int n, std::chrono::milliseconds bound, std::source_location where) {
  std::unique_lock guard(lock);
  if (changed.wait_for(guard, bound, [&] { return count >= n; })) return;
  const int seen = count;
  guard.unlock();
  wait_timed_out(bound, std::to_string(n) + " workspace-changed events (saw " + std::to_string(seen) + ")", where);
}

}  // namespace quenlow::test
