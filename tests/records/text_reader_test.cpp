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
  // Escapes and quotes at every offset around the eight-byte steps of the
  // text reader's scan, in values and in keys.
  for (std::size_t at = 0; at < 20; ++at) {
    std::string run(at, 'a');
    for (const std::string& input :
         {"{\"text\": \"" + run + "\\\"" + run + "\", \"whole\": 1}", "{\"text\": \"" + run + "\", \"whole\": 2}",
          "{\"" + run + "\\u0041\": \"" + run + "\\\\\", \"whole\": 3}"}) {
      SCOPED_TRACE(input);
      EXPECT_EQ(through_text<Probe>(input), through_tree<Probe>(input));
    }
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

namespace {

// Children of every container of a parsed tree, in the order of their
// opening brackets.
std::vector<uint32_t> tree_counts(const json::Document& doc) {
  std::vector<uint32_t> counts;
  for (uint32_t i = 0; i < doc.nodes.size(); ++i) {
    const json::Node& n = doc.nodes[i];
    if (n.kind != json::Kind::Array && n.kind != json::Kind::Object) continue;
    uint32_t count = 0;
    for (uint32_t child = i + 1; child < n.end; child = doc.next(child)) ++count;
    counts.push_back(count);
  }
  return counts;
}

}  // namespace

// Validation accepts exactly what nlohmann's strict parser accepts (the record
// reader trusts what it passes) and counts the children the tree has.
TEST(TextReader, ValidationAcceptsWhatTheParserAcceptsAndCountsLikeTheTree) {
  enum Verdict { Pass, Refuse, LeftToNlohmann };  // the last: accepted, odd numbers or a NUL
  struct Case {
    std::string text;
    Verdict verdict;
  } cases[] = {
      {R"({"a":[1,-0,0.5,1e5,1E+5,-1.5e-5,{}],"b":{"c":[[],[{}]]},"d":"x","":{"":null}})", Pass},
      {" \t\r\n[ 1 , true ,false,null ]\n", Pass},
      {R"("\u0000 \ud83d\ude00 \uDBFF\uDFFF \/ \b\f\n\r\t \" \\ x")", Pass},
      // UTF-8 at the edges of each length and of the surrogate gap; DEL.
      {"\"\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF \x7F\"", Pass},
      {"[\"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE5\x90\x8D\xE5\x89\x8D\",\"a\\\"bcdefgh\\\\\"]", Pass},
      {std::string(300, '7'), Pass},
      {"1", Pass},
      {"", Refuse},
      {" ", Refuse},
      {"[1,]", Refuse},
      {"[,1]", Refuse},
      {"{\"a\"}", Refuse},
      {"{\"a\":}", Refuse},
      {"{\"a\":1,}", Refuse},
      {"{1:2}", Refuse},
      {"[1 2]", Refuse},
      {"[1]]", Refuse},
      {"[[1]", Refuse},
      {"{\"a\":[1}", Refuse},
      {"01", Refuse},
      {"-", Refuse},
      {"1.", Refuse},
      {".5", Refuse},
      {"1e", Refuse},
      {"1e+", Refuse},
      {"+1", Refuse},
      {"tru", Refuse},
      {"nulll", Refuse},
      {"/*c*/1", Refuse},
      {std::string("[1,\0]", 5), Refuse},
      {std::string("\"a\0b\"", 5), Refuse},
      {"\"a\x01\"", Refuse},
      {"\"abcdefghijklmnopqrst", Refuse},
      {R"("\x")", Refuse},
      {R"("\u12G4")", Refuse},
      {R"("\u12")", Refuse},
      {R"("\ud800")", Refuse},
      {R"("\ud800\u0041")", Refuse},
      {R"("\ud800\n")", Refuse},
      {R"("\udc00")", Refuse},
      {"\"\x80\"", Refuse},
      {"\"\xC0\xAF\"", Refuse},
      {"\"\xC1\xBF\"", Refuse},
      {"\"\xE0\x9F\xBF\"", Refuse},
      {"\"\xED\xA0\x80\"", Refuse},
      {"\"\xF0\x8F\xBF\xBF\"", Refuse},
      {"\"\xF4\x90\x80\x80\"", Refuse},
      {"\"\xF5\x80\x80\x80\"", Refuse},
      {"\"\xC3\"", Refuse},
      {"\"\xE2\x82\"", Refuse},
      {"\"\xC3\x28\"", Refuse},
      {"1e400", Refuse},
      {"[-1e400]", Refuse},
      {std::string(400, '9'), Refuse},
      {"1e-400", LeftToNlohmann},
      {"[0, 4e-400]", LeftToNlohmann},
  };
  // nlohmann reads a NUL byte as the end of the input; both our readers refuse
  // what would follow it.
  std::string after_nul("[1]\0x", 5);
  EXPECT_TRUE(nlohmann::json::accept(after_nul));
  EXPECT_FALSE(json::document_validate(after_nul));
  EXPECT_FALSE(json::document_parse(after_nul));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(nlohmann::json::accept(c.text), c.verdict != Refuse);
    auto validated = json::document_validate(c.text);
    EXPECT_EQ(validated.has_value(), c.verdict != Refuse);
    if (c.verdict == Refuse) continue;
    auto doc = json::document_parse(c.text);
    ASSERT_TRUE(doc);
    EXPECT_EQ(validated->counts(), tree_counts(*doc));
  }
  // Strings of every length around the 8-byte steps, each closed or cut off
  // just before its quote.
  for (std::size_t n = 0; n < 20; ++n) {
    std::string closed = "[\"" + std::string(n, 'a') + "\"]";
    EXPECT_TRUE(json::document_validate(closed)) << n;
    EXPECT_FALSE(json::document_validate(closed.substr(0, closed.size() - 2))) << n;
    EXPECT_FALSE(json::document_validate("[\"" + std::string(n, 'a') + "\x1F\"]")) << n;
  }
}
