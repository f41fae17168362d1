// A generic value read as canonical text must match the tree reader: the same
// errors, the same compact and pretty texts, and for two values split at the
// first newline, the same answer to equality.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/value_text.hpp"
#include "fuzz_check.hpp"

namespace json = quenlow::json;

namespace {

// The held value when both readers accept `bytes`.
std::optional<json::ValueText> read_both(std::string_view bytes) {
  auto text = json::from_json<json::ValueText>(bytes);
  auto tree = json::from_json<json::Value>(bytes);
  FUZZ_CHECK(text.has_value() == tree.has_value());
  if (!tree) {
    FUZZ_CHECK(text.error() == tree.error());
    return std::nullopt;
  }
  FUZZ_CHECK(text->text() == json::value_compact(*tree));
  FUZZ_CHECK(json::to_json_pretty(*text) == json::to_json_pretty(*tree));
  FUZZ_CHECK(json::ValueText(*tree) == *text);
  FUZZ_CHECK(json::value_equal(text->tree(), *tree));
  return std::move(*text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  read_both(bytes);
  std::size_t newline = bytes.find('\n');
  if (newline == std::string_view::npos) return 0;
  auto a = read_both(bytes.substr(0, newline));
  auto b = read_both(bytes.substr(newline + 1));
  if (a && b) FUZZ_CHECK((*a == *b) == json::value_equal(a->tree(), b->tree()));
  return 0;
}
