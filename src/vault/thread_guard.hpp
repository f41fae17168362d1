// Runs the body of a thread that an operation started. An exception thrown
// there (a failed allocation, say) would end the whole process; it comes
// back instead as an error that the operation fails with.
#pragma once

#include <exception>
#include <optional>
#include <string>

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

}  // namespace quenlow
