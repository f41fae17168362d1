// Round-trip and error helpers shared by the record tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"

namespace quenlow::test {

// Layout oracle: the same members in the same order, pretty with two spaces.
inline std::string pretty_of(std::string_view compact) { return nlohmann::ordered_json::parse(compact).dump(2); }

// The same members as an array in field order.
inline std::string array_of(std::string_view compact) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  nlohmann::ordered_json object = nlohmann::ordered_json::parse(compact);
  for (auto& [key, value] : object.items()) array.push_back(value);
  return array.dump();
}

// `input` reads and is written back as `written` (compact) and as its pretty
// layout; both written forms and the array form read back to the same record.
template <class T>
void expect_round_trip(std::string_view input, std::string_view written) {
  SCOPED_TRACE(std::string(input));
  auto record = json::from_json<T>(input);
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(json::to_json_compact(*record), written);
  std::string pretty = json::to_json_pretty(*record);
  EXPECT_EQ(pretty, pretty_of(written));
  for (const std::string& form : {std::string(written), pretty, array_of(written)}) {
    auto again = json::from_json<T>(form);
    ASSERT_TRUE(again) << form << ": " << again.error().message;
    EXPECT_TRUE(*again == *record) << form;
  }
}

// The reader's message for `input`, or "<ok>".
template <class T>
std::string read_error(std::string_view input) {
  auto record = json::from_json<T>(input);
  // The reader works from the text; through a parsed tree it must say the same.
  auto doc = json::document_parse(input);
  auto tree = doc ? json::read_node<T>(*doc, 0) : Result<T>(std::unexpected(doc.error()));
  EXPECT_EQ(tree ? std::string("<ok>") : tree.error().message, record ? std::string("<ok>") : record.error().message)
      << "tree reader differs";
  if (record) return "<ok>";
  EXPECT_EQ(record.error().code, "serialization");
  return record.error().message;
}

// The same for an already parsed value (no position).
template <class T>
std::string read_error_plain(std::string_view input) {
  auto doc = json::document_parse(input);
  EXPECT_TRUE(doc);
  auto record = json::read_node_plain<T>(*doc, 0);
  return record ? "<ok>" : record.error().message;
}

struct ErrorCase {
  std::string input;
  std::string message;
};

}  // namespace quenlow::test
