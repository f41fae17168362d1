// StringList reads and writes exactly like std::vector<std::string>, and edits
// keep every other entry intact.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.hpp"

using namespace quenlow;
using json::StringList;

namespace {

// Values (compact text) or the error message, from the text and from a tree.
template <class T>
std::pair<std::string, std::string> read_both(std::string_view input) {
  // Takes the two routes to the same type: straight from the text, and through a parsed document
  // starting at its root node 0. A value becomes its compact and pretty forms joined by a bar and
  // a failure becomes its message, so callers can compare both outcomes as plain strings.
  auto text = json::from_json<T>(input);
  std::string by_text = text ? json::to_json_compact(*text) + "|" + json::to_json_pretty(*text) : text.error().message;
  auto doc = json::document_parse(input);
  std::string by_tree = !doc ? doc.error().message : [&] {
    auto tree = json::read_node<T>(*doc, 0);
    return tree ? json::to_json_compact(*tree) + "|" + json::to_json_pretty(*tree) : tree.error().message;
  }();
  return {by_text, by_tree};
}

// Differs from the next struct only in the type of the list, so the vector version supplies the
// expected result for a list held as an optional member.
struct Holder {
  std::optional<StringList> list;
  QUENLOW_JSON(Holder, Missing::Default, Unknown::Ignore, list)
};
struct VectorHolder {
  std::optional<std::vector<std::string>> list;
  QUENLOW_JSON(VectorHolder, Missing::Default, Unknown::Ignore, list)
};

// Entry i holds i % 7 letters and an escaped zero character, so lengths vary and the data contains
// zero bytes. Entry 6, for example, reads back as six letters and one zero byte.
std::string many_entries(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += (i ? ",\"" : "\"") + std::string(i % 7, 'x') + "\\u0000\"";
  return text + "]";
}

}  // namespace

TEST(StringListCodec, ReadsAndWritesLikeAVectorOfStrings) {
  const std::string cases[] = {
      "[]",
      R"(["","",""])",
      R"(["a\u0000b","\"\\\/\b\f\n\r\t","é \ud83d\ude00 \u00e9","\u001f"])",
      " [ \"spaced\" ,\n\"out\" ] ",
      many_entries(5000),
      // Errors: the container and each element.
      "null", "5", "{}", R"("a")", "[1]", R"(["a",null])", R"(["a",["b"]])", R"(["a",{}])", "[true]",
      R"(["a",)", R"(["a"] x)", "[" + std::string(200, '[') + std::string(200, ']') + "]",
  };
  for (const std::string& input : cases) {
    SCOPED_TRACE(input.substr(0, 80));
    auto [text, tree] = read_both<StringList>(input);
    auto [vector_text, vector_tree] = read_both<std::vector<std::string>>(input);
    EXPECT_EQ(text, vector_text);
    EXPECT_EQ(tree, vector_tree);
    // Repeats the case one level down, where the list begins at a later column, so error positions
    // must shift alike for both types.
    std::string member = R"({"list":)" + input + "}";
    EXPECT_EQ(read_both<Holder>(member), read_both<VectorHolder>(member));
  }
  // Fixed messages guard against both types being wrong in the same way. In this input the bracket
  // is column 1, the quoted letter takes 2 to 4, the comma is 5 and the number is 6.
  EXPECT_EQ(read_both<StringList>(R"(["a",5])").first, "invalid type: integer `5`, expected a string at line 1 column 6");
  EXPECT_EQ(read_both<StringList>("{}").first, "invalid type: map, expected a sequence at line 1 column 1");

  auto large = json::from_json<StringList>(many_entries(5000));
  ASSERT_TRUE(large);
  ASSERT_EQ(large->size(), 5000u);
  // 4999 is 7 * 714 + 1, so the last entry is one letter followed by a zero byte.
  EXPECT_EQ((*large)[4999], std::string(4999 % 7, 'x') + '\0');
}

TEST(StringListCodec, NullAndEmptyListStayApart) {
  auto none = json::from_json<Holder>(R"({"list":null})");
  auto empty = json::from_json<Holder>(R"({"list":[]})");
  ASSERT_TRUE(none && empty);
  EXPECT_FALSE(none->list);
  ASSERT_TRUE(empty->list);
  EXPECT_TRUE(empty->list->empty());
  EXPECT_EQ(json::to_json_compact(*empty), R"({"list":[]})");
}

TEST(StringList, EditsKeepTheOtherEntries) {
  StringList list{"alpha", "", "beta", "gamma", ""};
  // Appending an entry of the list itself while the buffer grows.
  for (int i = 0; i < 40; ++i) list.push_back(list[static_cast<std::size_t>(i) % list.size()]);
  // When i entries have been appended the size is 5 + i, so the index is i itself and the five
  // starting entries repeat nine times.
  ASSERT_EQ(list.size(), 45u);
  std::vector<std::string> expected{"alpha", "", "beta", "gamma", ""};
  for (int i = 0; i < 40; ++i) expected.push_back(expected[static_cast<std::size_t>(i) % expected.size()]);
  EXPECT_EQ(list, expected);

  // Both calls return how many entries they removed, here nine, so the counts are compared as well
  // as the contents.
  EXPECT_EQ(list.erase("beta"), std::erase(expected, "beta"));
  EXPECT_EQ(list, expected);
  EXPECT_EQ(list.erase_if([](std::string_view s) { return s.empty(); }), std::erase(expected, ""));
  EXPECT_EQ(list.to_vector(), expected);
  EXPECT_EQ(list.erase("absent"), 0u);

  // The copy must not share later edits: only the original gains the new entry.
  StringList copy = list;
  list.push_back("delta");
  EXPECT_NE(copy, list);
  EXPECT_EQ(copy, expected);
  StringList moved = std::move(list);
  EXPECT_EQ(moved.back(), "delta");
  // With the empty and "beta" entries gone, the list runs "alpha", "gamma" and so on, which puts
  // the first "gamma" at index 1.
  EXPECT_EQ(std::ranges::find(moved, "gamma") - moved.begin(), 1);
  // Equal entries split differently are different lists.
  EXPECT_NE((StringList{"ab", ""}), (StringList{"a", "b"}));
  // A cleared list must accept new entries without bringing back old ones.
  moved.clear();
  EXPECT_TRUE(moved.empty());
  moved.push_back("after clear");
  EXPECT_EQ(moved, (std::vector<std::string>{"after clear"}));
}
