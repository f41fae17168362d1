// AppError: the one error value of the program, and Result<T> over std::expected.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quenlow {

struct AppError {
  std::string code;
  std::string message;

  bool operator==(const AppError&) const = default;
};

template <class T>
using Result = std::expected<T, AppError>;

// Result<void> success value.
inline Result<void> ok() { return {}; }

AppError error_new(std::string_view code, std::string_view message);

// "Could not <action> <path>: <system text>"
AppError error_from_io(std::string_view action, const std::filesystem::path& path, int os_errno);
AppError error_from_io(std::string_view action, const std::filesystem::path& path, const std::error_code& ec);
// For an I/O failure that carries no error number: its own description.
AppError error_from_io_text(std::string_view action, const std::filesystem::path& path, std::string_view cause);
// A temporary file failed to replace its target. The caller deletes the temporary file.
AppError error_from_persist(std::string_view action, const std::filesystem::path& path, int os_errno);
AppError error_from_json(std::string message);

// "Permission denied (os error 13)"
std::string os_error_text(int os_errno);
std::string os_error_text(const std::error_code& ec);

// Path as user-visible UTF-8 text (invalid sequences become U+FFFD).
std::string path_display(const std::filesystem::path& path);

// {"code":...,"message":...}, compact.
std::string error_serialize(const AppError& error);

}  // namespace quenlow

// Propagate an error from a Result-returning expression; yields its value.
#define TRY(expr)                                                   \
  ({                                                                \
    auto&& _try_result = (expr);                                    \
    if (!_try_result) return std::unexpected(std::move(_try_result).error()); \
    std::move(_try_result).value();                                 \
  })

// Same for Result<void>.
#define TRYV(expr)                                                  \
  do {                                                              \
    auto&& _try_result = (expr);                                    \
    if (!_try_result) return std::unexpected(std::move(_try_result).error()); \
  } while (0)
