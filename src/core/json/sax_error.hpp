// The first error nlohmann's SAX parser reports, kept by the event handlers
// that check a text, and turned into the reader's syntax error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace quenlow::json {

struct SaxError {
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
};

}  // namespace quenlow::json
