// Incoming: one item of the inbox of links and files waiting for the user.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/value_text.hpp"

namespace quenlow {

struct Incoming {
  std::string id;
  std::string receivedAt;
  std::string kind;  // one of incoming_kind; read as any text
  std::string label;
  json::ValueText data;  // shape follows the kind
  std::optional<std::string> error;  // only on "error" items

  // Deep equality: 1 and 1.0 differ, key order does not matter.
  bool operator==(const Incoming& other) const {
    return id == other.id && receivedAt == other.receivedAt && kind == other.kind && label == other.label &&
           data == other.data && error == other.error;
  }

  static constexpr std::size_t json_array_min = 6;
  QUENLOW_JSON(Incoming, Missing::RequireNonOptional, Unknown::Ignore, id, receivedAt, kind, label, data, error)
};

namespace incoming_kind {
inline constexpr std::string_view source = "source";
inline constexpr std::string_view recipe = "recipe";
inline constexpr std::string_view sources = "sources";
inline constexpr std::string_view error = "error";
}  // namespace incoming_kind

}  // namespace quenlow

