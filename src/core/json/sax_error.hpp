// The first error nlohmann's SAX parser reports, kept by the event handlers
// that check a text, and turned into the reader's syntax error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace quenlow::json {

struct SaxError {
  // The value types nlohmann's SAX events carry, for the handlers' signatures.
  using number_integer_t = int64_t;
  using number_unsigned_t = uint64_t;
  using number_float_t = double;
  using string_t = std::string;
  using binary_t = std::vector<uint8_t>;

  uint64_t position = 0;  // of the offending byte
  std::string token;
  std::string text;

  bool parse_error(std::size_t at, const std::string& last_token, const nlohmann::detail::exception& ex) {
    position = at == 0 ? 0 : at - 1;
    token = last_token;
    text = ex.what();
    return false;
  }

  // "serialization": the reader's wording of the error and its position in `input`.
  AppError error(std::string_view input) const;
  // nlohmann's lexer takes a NUL byte for the end of the input, so a text it
  // accepted may still go on after the value: a NUL is never valid JSON.
  static std::optional<AppError> stray_nul(std::string_view input);
};

}  // namespace quenlow::json
