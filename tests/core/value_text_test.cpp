// Generic values held as canonical text: they must read, compare and write
// exactly as the tree they replace.
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "core/json/value_text.hpp"

using namespace quenlow;
using namespace quenlow::json;

namespace {

// A failed read is recorded but yields a default value, so the caller can go on without
// dereferencing an error.
ValueText text_of(std::string_view json) {
  auto read = from_json<ValueText>(json);
  EXPECT_TRUE(read) << json << ": " << read.error().message;
  return read ? *read : ValueText{};
}

Value tree_of(std::string_view json) {
  auto read = from_json<Value>(json);
  EXPECT_TRUE(read) << json << ": " << read.error().message;
  return read ? *read : Value{};
}

// Every JSON kind, with the forms that a canonical text rewrites: spacing,
// key order, repeated keys, escapes, numbers in other written forms.
const char* const kValues[] = {
    "null",
    "true",
    "false",
    "0",
    "-0",
    "-5",
    "18446744073709551615",
    "-9223372036854775808",
    "18446744073709551616",
    "1.5",
    "1e5",
    "100000.0",
    "-0.0",
    "1e-400",
    "1E300",
    "0.0001",
    R"("")",
    R"("\u00e9 \/ \" \\ \b\f\n\r\t \u0001 \ud83d\ude00")",
    "[]",
    "{}",
    " [ [ ] , [ { } ] , [ [ [ ] ] ] ] ",
    R"({"b":[1,{"d":{},"c":[]}],"a":"x","":null})",
    R"({"a":1,"b":2,"a":{"z":[],"y":3}})",
    R"({"\"":1,"#":2,"\u0001":3,"é":4,"e":5})",
    R"([{"url":"u","headers":{"b":"1","A":"2"},"n":[1,-2,1.5,1.0,-0.0]},"s",true,null])",
};

}  // namespace

TEST(ValueTextTest, ReadsAndWritesAsTheTree) {
  for (const char* json : kValues) {
    ValueText text = text_of(json);
    Value tree = tree_of(json);
    // The tree's compact form defines the canonical text, so spacing, key order and number
    // spelling from the input must not survive where the tree drops them.
    EXPECT_EQ(text.text(), value_compact(tree)) << json;
    EXPECT_EQ(to_json_compact(text), to_json_compact(tree)) << json;
    EXPECT_EQ(to_json_pretty(text), to_json_pretty(tree)) << json;
    EXPECT_TRUE(value_equal(text.tree(), tree)) << json;
    // Built from a tree, the same text.
    EXPECT_EQ(ValueText(tree).text(), text.text()) << json;
  }
  // Pretty inside containers at some depth, and streamed in small pieces.
  std::map<std::string, std::vector<ValueText>> texts;
  // Holds the same values as the map above but as trees, which gives the expected output for
  // values nested inside an array inside an object.
  std::map<std::string, std::vector<Value>> trees;
  for (const char* json : kValues) {
    texts["k"].push_back(text_of(json));
    trees["k"].push_back(tree_of(json));
  }
  std::string expected = to_json_pretty(trees);
  EXPECT_EQ(to_json_pretty(texts), expected);
  std::string streamed;
  Writer w(true);
  // The small limit makes the writer hand over output in the middle of values; the joined pieces
  // must still equal the text written in one go.
  w.stream([&](std::string_view piece) { streamed += piece; }, 5);
  Codec<decltype(texts)>::write(w, texts);
  // Hands over what is still buffered; without it the end of the text could be missing from the
  // comparison.
  w.flush();
  EXPECT_EQ(streamed, expected);
}

TEST(ValueTextTest, EqualityMeansWhatTreeEqualityMeans) {
  // Number kinds matter as well as amounts: 1e5 equals 100000.0 but not the integer 100000. The
  // sign of a zero is ignored, yet the strings "-0.0" and "0.0" differ, so a comparison of texts
  // must not treat string contents as numbers. For a repeated key the last value counts.
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"1", "1.0", false},
      {"1e5", "100000.0", true},
      {"1e5", "100000", false},
      {"1E2", "100.0", true},
      {"-0", "0", true},
      {"-0.0", "0.0", true},
      {"[-0.0,{\"a\":-0.0}]", "[0.0,{\"a\":0.0}]", true},
      {"-0.0", "0", false},
      {"{\"x\":-0.0,\"y\":\"a\"}", "{\"y\":\"a\",\"x\":0}", false},
      {"\"-0.0\"", "\"0.0\"", false},
      {"1e-400", "0.0", true},
      {"-1e-400", "0.0", true},
      {R"({"a":1,"b":[2]})", R"({ "b" : [2] , "a" : 1 })", true},
      {R"({"a":1,"a":2})", R"({"a":2})", true},
      {R"({"a":1,"a":2})", R"({"a":1})", false},
      {R"("\u00e9")", R"("é")", true},
      {R"("\/")", R"("/")", true},
      {R"({"\"":1,"#":2})", R"({"#":2,"\"":1})", true},
      {"[]", "{}", false},
      {"null", "{}", false},
      {R"("")", "null", false},
      {"[1,2]", "[2,1]", false},
  };
  for (const auto& c : cases) {
    // The table is first checked against tree equality, so a wrong row stops the test before the
    // texts are judged by it. The texts are then compared in both orders.
    bool today = value_equal(tree_of(c.a), tree_of(c.b));
    ASSERT_EQ(today, c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(text_of(c.a) == text_of(c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(text_of(c.b) == text_of(c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(ValueTextTest, BadValuesFailAsTheTreeReaderDoes) {
  std::string deep_array = "[" + std::string(200, '[') + std::string(200, ']') + "]";
  std::string deep_object = R"({"a":[1,{"b":)" + std::string(130, '[') + std::string(130, ']') + "}]}";
  // The explicit length in the last case keeps the zero byte in the input; without it the string
  // would end after the closing bracket.
  const std::string cases[] = {
      deep_array,
      deep_object,
      std::string(127, '[') + std::string(127, ']'),
      std::string(128, '[') + std::string(128, ']'),
      R"({"a":1,})",
      R"([1,2)",
      R"("\ud800")",
      "01",
      "1e400",
      "[1] x",
      std::string("[1]\0", 4),
  };
  for (const std::string& input : cases) {
    auto text = from_json<ValueText>(input);
    auto tree = from_json<Value>(input);
    // Only agreement with the tree reader is required, so the table does not say which inputs
    // fail. This must hold before either error is read, since a result with a value has none.
    ASSERT_EQ(text.has_value(), tree.has_value()) << input;
    if (!tree) {
      EXPECT_EQ(text.error().message, tree.error().message) << input;
      EXPECT_EQ(text.error().code, tree.error().code) << input;
    }
    // The same through a parsed document.
    auto doc = document_parse(input);
    // Input that does not parse as a document has no root node to read, and the direct readers
    // were already compared above.
    if (!doc) continue;
    auto from_doc = read_node<ValueText>(*doc, 0);
    auto tree_doc = read_node<Value>(*doc, 0);
    ASSERT_EQ(from_doc.has_value(), tree_doc.has_value()) << input;
    if (tree_doc)
      EXPECT_EQ(from_doc->text(), value_compact(*tree_doc)) << input;
    else
      EXPECT_EQ(from_doc.error().message, tree_doc.error().message) << input;
  }
  // Pins one case as a failure, since two readers that both accepted excessive nesting would still
  // agree.
  EXPECT_FALSE(from_json<ValueText>(deep_array));
}
