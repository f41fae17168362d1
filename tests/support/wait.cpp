/*
 * Puts a bound on the waits tests make, either by polling a condition or by sleeping on a
 * condition variable. A wait that runs out ends in wait_timed_out, which records the failure and
 * then throws, so the caller does not go on without the effect. In Events, the sink counts and
 * wakes under the same lock that wait_for sleeps on.
 */
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

namespace quenlow::test {

void wait_timed_out(std::chrono::milliseconds bound, const std::string& what, std::source_location where) {
  std::string message = "timed out after " + std::to_string(bound.count()) + " ms waiting for " + what;
  // Said at once as well: what the test is stuck on may keep it from ending.
  std::fprintf(stderr, "%s:%u: %s\n", where.file_name(), static_cast<unsigned>(where.line()), message.c_str());
  ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << message;
  throw std::runtime_error(std::string(where.file_name()) + ":" + std::to_string(where.line()) + ": " + message);
}

void wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound, const std::string& what,
                std::source_location where) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    // The condition is tested before the clock, so one that already holds passes even with a zero
    // bound.
    if (std::chrono::steady_clock::now() >= deadline) wait_timed_out(bound, what, where);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int process_exit_wait(Process& process, std::chrono::milliseconds bound, const std::string& what,
                      std::source_location where) {
  if (!process.reaped())
    wait_until([&] { return process.exit_wait(std::chrono::milliseconds(20)); }, bound, what, where);
  auto code = process.wait();
  if (!code) wait_timed_out(bound, what + " (waiting failed: " + code.error().message() + ")", where);
  return *code;
}

void Events::wait_for(int n, std::chrono::milliseconds bound, std::source_location where) {
  std::unique_lock guard(lock);
  // The count is a running total that is not reset here: after one event, the next is awaited with
  // n = 2.
  if (changed.wait_for(guard, bound, [&] { return count >= n; })) return;
  const int seen = count;
  // Released before reporting, so the sink can still take the lock meanwhile.
  guard.unlock();
  wait_timed_out(bound, std::to_string(n) + " workspace-changed events (saw " + std::to_string(seen) + ")", where);
}

std::function<void(std::string_view, std::string_view)> Events::sink(const std::shared_ptr<Events>& events) {
  // The copied shared_ptr keeps the counter alive for as long as the sink exists.
  return [events](std::string_view name, std::string_view) {
    if (name != "quenlow:workspace-changed") return;
    std::lock_guard guard(events->lock);
    ++events->count;
    events->changed.notify_all();
  };
}

}  // namespace quenlow::test
