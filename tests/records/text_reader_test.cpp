// Records are read straight from the text; a parsed tree gives the same
// records and the same errors. The cases aim at what the text reader does on
// its own: decoding escapes, telling number kinds apart, skipping members it
// ignores (brackets and quotes inside strings) and depth.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "store/library.hpp"

using namespace quenlow;

namespace {

enum class Shade { Light, Dark };
QUENLOW_JSON_ENUM(Shade, "light", "dark")

struct Probe {
  std::string text;
  json::Value any;
  std::optional<double> real;
  int64_t whole = 0;
  std::vector<Shade> shades;
  QUENLOW_JSON(Probe, Missing::Default, Unknown::Ignore, text, any, real, whole, shades)
};

template <class T>
std::string through_text(std::string_view input) {
  auto read = json::from_json<T>(input);
  return read ? json::to_json_compact(*read) : "error: " + read.error().message;
}

template <class T>
std::string through_tree(std::string_view input) {
  auto doc = json::document_parse(input);
  if (!doc) return "error: " + doc.error().message;
  auto read = json::read_node<T>(*doc, 0);
  return read ? json::to_json_compact(*read) : "error: " + read.error().message;
}

std::string nested(int depth, std::string_view inner) {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

}  // namespace

TEST(TextReader, AgreesWithTheTreeReader) {
  const std::string cases[] = {
      R"({"text": "a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00\u0000z"})",
      R"({"te\u0078t": "key with an escape", "whole": -0})",
      R"({"any": [0, -0, 1.5, -1e-400, 1e-400, 4e-320, 18446744073709551615, 18446744073709551616,
                  -9223372036854775808, -9223372036854775809, 1E2, 100000.0, true, false, null]})",
      R"({"any": {"b": 1, "a": {"x": []}, "b": 2}, "real": 3})",
      R"({"skipped": {"a": "x\"]}", "b": [[{"c": "\\"}]], "d": "\\\"["}, "whole": 5})",
      R"({"whole": "x", "text": })",
      R"({"whole": 1, "whole": 2})",
      R"(["t", {"k": 1}, 2.5, 7, ["dark", {"light": null}]])",
      R"(["t", {}, null, 7, [], "extra"])",
      R"({"shades": [{"light": null, "dark": null}]})",
      R"({"shades": [{"light": [1]}]})",
      R"({"shades": [{"light": []}]})",
      R"({"shades": [{}]})",
      R"({"shades": ["grey"]})",
      R"({"real": 1e400})",
      R"({"whole": 9223372036854775808})",
      R"({"text": "\ud83d"})",
      "{\"skipped\": " + nested(300, "\"]\"") + ", \"whole\": 1}",
      "{\"any\": " + nested(130, "1") + "}",
      "{\"shades\": " + nested(130, "") + "}",
      R"({"text": "unterminated)",
      "  {\"whole\": 3}\n\n ",
      "",
  };
  for (const std::string& input : cases) {
    SCOPED_TRACE(input.substr(0, 120));
    EXPECT_EQ(through_text<Probe>(input), through_tree<Probe>(input));
  }
  // What the texts decode to, not only that both readers agree.
  auto probe = json::from_json<Probe>(cases[0]);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->text, std::string("a\"b\\c/d\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80") + '\0' + "z");
  EXPECT_EQ(through_text<Probe>(cases[4]), R"({"text":"","any":null,"real":null,"whole":5,"shades":[]})");
}

TEST(TextReader, LibraryErrorsMatchTheTreeReader) {
  Library library;
  library.localPackages = {"/p/1", "/p/\"2\""};
  library.activity.push_back(Activity{.id = "i", .at = "a", .kind = "k", .message = "m"});
  std::string good = library_serialize(library);
  const std::string cases[] = {
      good,
      R"({"schemaVersion": 1, "activity": [["i", "a", null]]})",
      R"({"schemaVersion": 1, "activity": [["i", "a", null, "k", "m", "x"]]})",
      R"({"schemaVersion": 1, "projects": [{"id": 5}]})",
      R"({"revision": 3})",
      R"({"schemaVersion": 1, "unknown": [[[{"\"": "]"}]]], "revision": -1})",
  };
  for (const std::string& input : cases) {
    SCOPED_TRACE(input.substr(0, 120));
    EXPECT_EQ(through_text<Library>(input), through_tree<Library>(input));
  }
}
