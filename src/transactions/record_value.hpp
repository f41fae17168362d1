// Records read back from a generic JSON value (files read through the
// bounded metadata reader), with the record reader's own error text.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace quenlow {

template <class T>
Result<T> record_from_value(const json::Value& value, std::string_view code) {
  // The value came from a parse, so its text is valid UTF-8 and re-reads whole.
  std::string text = value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
  auto doc = json::document_parse(text);
  if (!doc) return std::unexpected(error_new(code, doc.error().message));
  auto record = json::read_node_plain<T>(*doc, 0);
  if (!record) return std::unexpected(error_new(code, record.error().message));
  return std::move(*record);
}

}  // namespace quenlow
