// Runs the body of a thread that an operation started. An exception thrown
// there (a failed allocation, say) would end the whole process; it comes
// back instead as an error that the operation fails with. Starting the
// thread itself can fail the same way (no memory, a thread limit reached).
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/error.hpp"

namespace quenlow {

template <class Body>
std::optional<AppError> thread_body_guard(Body&& body) {
  try {
    body();
    return std::nullopt;
  } catch (const std::exception& e) {
    return error_new("operation_failed", std::string("The workspace operation stopped unexpectedly: ") + e.what());
  } catch (...) {
    return error_new("operation_failed", "The workspace operation stopped unexpectedly: unknown error");
  }
}

// Tests only: called before each thread an archive operation starts, with
// what the thread is for; throwing stands for a thread that could not start.
inline std::function<void(std::string_view purpose)> thread_start_fault_for_tests;

// The error of an operation that could not start a thread it needs.
inline AppError thread_start_error(std::string_view purpose, std::string_view cause) {
  return error_new("operation_failed", "The workspace operation could not start a thread for " + std::string(purpose) +
                                           ": " + std::string(cause));
}

// Starts a thread running `body`, or answers why it could not. The caller
// joins the threads that did start before it fails its operation.
template <class Body>
Result<std::thread> thread_start(std::string_view purpose, Body&& body) {
  try {
    if (thread_start_fault_for_tests) thread_start_fault_for_tests(purpose);
    return std::thread(std::forward<Body>(body));
  } catch (const std::exception& e) {
    return std::unexpected(thread_start_error(purpose, e.what()));
  } catch (...) {
    return std::unexpected(thread_start_error(purpose, "unknown error"));
  }
}

}  // namespace quenlow
