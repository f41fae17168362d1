// What the record reader lets stand around a document, the array-form length
// it reports, and numbers in generic values keeping their written form.
#include <gtest/gtest.h>

#include "dispatch/operation.hpp"
#include "files/metadata_read.hpp"
#include "store/activity.hpp"
#include "store/store.hpp"
#include "support/paths.hpp"

using namespace quenlow;

namespace {

// The three bytes of the UTF-8 byte order mark. nlohmann's parser skips them at the start of its
// input, so a reader that left this to the parser would accept marked text.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

TEST(ReaderStrictness, OnlyWhiteSpaceMayStandAroundTheValue) {
  EXPECT_TRUE(json::from_json<json::Value>(" \t\r\n{} \n"));
  // A full mark before a valid value, a mark with nothing after it, a mark cut to two bytes, and a
  // mark that follows permitted white space.
  for (std::string text : {std::string(kBom) + "{}", std::string(kBom), std::string("\xEF\xBB{}"), " " + std::string(kBom) + "{}"}) {
    auto value = json::from_json<json::Value>(text);
    // A failed ASSERT leaves the test, so error() below is read only when there is an error to
    // read.
    ASSERT_FALSE(value) << text;
    EXPECT_EQ(value.error().code, "serialization");
  }
  // Column 1 is the mark's own first byte: it is refused where it stands, not skipped and then
  // counted. The loop has already shown that this text fails.
  EXPECT_EQ(json::from_json<json::Value>(std::string(kBom) + "{}").error().message, "expected value at line 1 column 1");

  // The library and a Dispatch record go through the same reader.
  auto library = library_parse(std::string(kBom) + library_serialize(Library{}), "/data/library.json");
  ASSERT_FALSE(library);
  EXPECT_EQ(library.error().code, "library_corrupt");
  // Only the tail is compared, which leaves the wording in front of the reader's message free to
  // change.
  EXPECT_TRUE(library.error().message.ends_with("expected value at line 1 column 1")) << library.error().message;
  // The same text without the mark parses, so the mark alone caused the failure above.
  ASSERT_TRUE(library_parse(library_serialize(Library{}), "/data/library.json"));

  Operation operation{.id = "a", .kind = "copy", .title = "t", .status = "running", .startedAt = "2026-01-01T00:00:00+00:00"};
  std::string record = json::to_json_pretty(operation);
  ASSERT_TRUE(operation_record_read(record));
  auto marked = operation_record_read(std::string(kBom) + record);
  ASSERT_FALSE(marked);
  // Compared whole, unlike the library and metadata messages: nothing is put in front of the
  // reader's text here.
  EXPECT_EQ(marked.error().message, "expected value at line 1 column 1");

  // Metadata files say the same through their own error.
  test::TempDir dir;
  test::write_file(dir.path() / "m.json", std::string(kBom) + "{}");
  auto metadata = metadata_json_read(dir.path() / "m.json");
  ASSERT_FALSE(metadata);
  EXPECT_EQ(metadata.error().code, "invalid_json");
  EXPECT_TRUE(metadata.error().message.ends_with(": expected value at line 1 column 1")) << metadata.error().message;
}

TEST(ReaderStrictness, ArrayFormLengthIsTheNumberOfElementsGiven) {
  // Activity: id, at, projectId (optional), kind, message.
  struct Case {
    std::string text;
    // The column is that of the closing bracket, where the count is known: `["i","a",null]` is 14
    // characters long, hence column 14.
    std::string message;
  } cases[] = {
      {R"([])", "invalid length 0, expected struct Activity with 5 elements at line 1 column 2"},
      {R"(["i"])", "invalid length 1, expected struct Activity with 5 elements at line 1 column 5"},
      {R"(["i","a"])", "invalid length 2, expected struct Activity with 5 elements at line 1 column 9"},
      {R"(["i","a",null])", "invalid length 3, expected struct Activity with 5 elements at line 1 column 14"},
      {R"(["i","a",null,"k"])", "invalid length 4, expected struct Activity with 5 elements at line 1 column 18"},
  };
  for (const auto& c : cases) {
    auto read = json::from_json<Activity>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().message, c.message);
  }
  // An optional member still needs its place in the array form; null fills the third one here, and
  // leaving it out would shift the later elements.
  EXPECT_TRUE(json::from_json<Activity>(R"(["i","a",null,"k","m"])"));
}

TEST(ReaderStrictness, NumbersInGenericValuesKeepTheirWrittenForm) {
  // The forms our writer (and serde-style writers) produce come back unchanged.
  for (const char* text : {"100000.0", "1.0", "0.0", "-0.0", "0.5", "-2.25", "123456789.125", "0.0001", "0.00001",
                           "1e-6", "1.5e-7", "1000000000000000.0", "1e16", "1.2345e21", "1e300", "5e-324",
                           "1.7976931348623157e308", "0.30000000000000004", "100", "-7", "18446744073709551615",
                           "-9223372036854775808"}) {
    // The list straddles the switches in notation: 0.00001 and 1000000000000000.0 stay plain,
    // while 1e-6 and 1e16 take an exponent. It also holds the limits of double and of 64-bit
    // integers.
    auto value = json::from_json<json::Value>(std::string("[") + text + "]");
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(json::value_compact(*value), std::string("[") + text + "]");
    auto again = json::from_json<json::Value>(json::value_compact(*value));
    ASSERT_TRUE(again);
    // Compares the values themselves, after the text comparison above, so writing and rereading
    // must lose nothing.
    EXPECT_TRUE(json::value_equal(*value, *again)) << text;
  }
  // Other spellings of a float come back in that one form, with the same value.
  for (auto [written, back] : {std::pair{"1e5", "100000.0"}, {"1E5", "100000.0"}, {"1.50", "1.5"}, {"2e-2", "0.02"}}) {
    auto value = json::from_json<json::Value>(written);
    ASSERT_TRUE(value) << written;
    // 1e5 keeps its ".0" when written as 100000.0; a bare 100000 would read back as an integer.
    EXPECT_EQ(json::value_compact(*value), back);
  }
}
