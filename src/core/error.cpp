/*
 * Builds AppError values and turns error causes, paths and whole errors into text. The I/O
 * constructors all end in io_error, which sets the "filesystem" code and the common sentence; they
 * differ only in where the cause comes from: an error number, an error_code or ready-made text.
 */
#include "core/error.hpp"

#include <cstring>

#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace quenlow {

AppError error_new(std::string_view code, std::string_view message) {
  return AppError{std::string(code), std::string(message)};
}

std::string os_error_text(int os_errno) {
  char buffer[256];
  // GNU strerror_r returns the message pointer (possibly static).
  const char* text = strerror_r(os_errno, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(os_errno) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  // Values in these two categories are read as errno numbers. Other categories number their errors
  // in their own way, so only their message is used.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

std::string path_display(const std::filesystem::path& path) { return utf8_sanitize(path.native()); }

// For example, action "open", path /tmp/a and error number 2 give "Could not open /tmp/a: No such
// file or directory (os error 2)".
static AppError io_error(std::string_view action, const std::filesystem::path& path, std::string cause) {
  std::string message = "Could not ";
  message += action;
  message += ' ';
  message += path_display(path);
  message += ": ";
  message += cause;
  return AppError{"filesystem", std::move(message)};
}

AppError error_from_io(std::string_view action, const std::filesystem::path& path, int os_errno) {
  return io_error(action, path, os_error_text(os_errno));
}

AppError error_from_io(std::string_view action, const std::filesystem::path& path, const std::error_code& ec) {
  return io_error(action, path, os_error_text(ec));
}

AppError error_from_io_text(std::string_view action, const std::filesystem::path& path, std::string_view cause) {
  return io_error(action, path, std::string(cause));
}

AppError error_from_persist(std::string_view action, const std::filesystem::path& path, int os_errno) {
  return io_error(action, path, "failed to persist temporary file: " + os_error_text(os_errno));
}

AppError error_from_json(std::string message) { return AppError{"serialization", std::move(message)}; }

std::string error_serialize(const AppError& error) {
  nlohmann::ordered_json object;
  object["code"] = error.code;
  object["message"] = error.message;
  // An indent of -1 keeps the output on one line. The replace handler turns invalid UTF-8 in a
  // message into U+FFFD; the default handler would throw, and reporting an error would itself
  // fail.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quenlow
