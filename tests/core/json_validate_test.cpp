// A text judged in pieces on several threads must get exactly the answer of
// one pass: the same counts when it is valid, the same error when it is not.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/source.hpp"

using namespace quenlow::json;

namespace {

// Compares every piece size against one pass; answers how many of them were
// judged in pieces.
int expect_same(const std::string& text, std::initializer_list<std::size_t> sizes = {1, 3, 8, 40, 200}) {
  // One thread gives the single pass that every split run is held against.
  auto whole = document_validate_pieces(text, 0, 1);
  int pieced = 0;
  for (std::size_t piece : sizes)
    for (unsigned threads : {2u, 4u}) {
      // Stays 0 when the text was not judged in pieces, so the caller can tell a real split from a
      // fallback to one pass.
      std::size_t pieces = 0;
      auto split = document_validate_pieces(text, piece, threads, &pieces);
      EXPECT_EQ(split.has_value(), whole.has_value()) << "piece " << piece << ": " << text;
      if (whole && split) {
        EXPECT_EQ(split->counts(), whole->counts()) << "piece " << piece << ": " << text;
      } else if (!whole && !split) {
        EXPECT_EQ(split.error().message, whole.error().message) << text;
      }
      // Counts runs, so the five default sizes with two thread counts give at most ten.
      if (pieces > 0) ++pieced;
    }
  return pieced;
}

// Puts the middle, valid or not, between twelve elements on either side, so that cuts can fall
// before and after it. The neighbours hold commas, brackets and an escaped quote inside strings,
// which a cut must not mistake for structure.
std::string elements(const std::string& middle) {
  std::string text = "{\"schemaVersion\": 1, \"list\": [\n";
  for (int i = 0; i < 12; ++i) text += "  {\"id\": " + std::to_string(i) + ", \"tags\": [\"a\", \"b,]\"]},\n";
  text += "  " + middle + ",\n";
  for (int i = 0; i < 12; ++i) text += "  [" + std::to_string(i) + ", {}, [], \"x\\\"]\"],\n";
  text += "  null\n]}";
  return text;
}

TEST(JsonPiecesTest, ValidTextsAreJudgedInPiecesWithTheSameCounts) {
  const std::string cases[] = {
      elements("1"),
      elements("\"[{,\\\\\\\"\""),  // brackets, commas, escaped quote and backslash in a string
      elements("\"-0.0e-0\""),      // the placeholder's text inside a string
      elements("-0.0e-0"),          // and as an element
      elements("[[[[[]]]], [ ], { }]"),
      elements("{\"k\": [1, 2, 3, [4, [5, 6]]], \"-0.0e-0\": 0}"),
      elements("\"\\u00e9\\ud83d\\ude00 \xC3\xA9\""),
      "[" + std::string(50, '[') + std::string(50, ']') + "," + std::string(30, '[') + std::string(30, ']') + "]",
      "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]",
  };
  for (const auto& text : cases) {
    ASSERT_TRUE(document_validate_pieces(text, 0, 1)) << text;
    // Without this, a validator that always fell back to one pass would be compared with itself
    // and succeed.
    EXPECT_GT(expect_same(text), 0) << "never judged in pieces: " << text;
  }
}

TEST(JsonPiecesTest, InvalidTextsGetTheErrorOfOnePass) {
  const std::string cases[] = {
      elements("tru"),
      elements("01"),
      elements("\"a\x01\""),
      elements("\"\\x\""),
      elements("\"\\uD800\""),
      elements("\"\xC0\xAF\""),
      elements("[1,]"),
      elements("[1, ,2]"),  // an empty element between two pieces
      elements("[ ,1]"),
      elements("{\"a\" 1}"),
      elements("1 2"),
      elements("] , ["),           // brackets that close the array early
      elements("\"open"),          // a string that swallows the rest
      elements("\"-0.0e-0"),       // the placeholder's text in an unterminated string
      elements("\"\\"),
      elements("-"),
      elements("1-0.0e-0"),
      elements(std::string("\"a\0b\"", 5)),
      elements("1") + std::string("\0 trailing", 10),
      elements("1") + " ]",
      "\xEF\xBB\xBF" + elements("1"),
      "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20",
      "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]]",
      "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]",
  };
  for (const auto& text : cases) {
    // Confirms that the text really is invalid, since expect_same only asks for agreement.
    ASSERT_FALSE(document_validate_pieces(text, 0, 1)) << text;
    // The number of split runs is ignored: for a broken text, falling back to one pass is a fair
    // way to get the right error.
    expect_same(text);
  }
  // Deeper than the plan follows: judged in one pass, and still valid.
  std::string deep = "[" + std::string(3000, '[') + std::string(3000, ']') + ",1,2,3]";
  ASSERT_TRUE(document_validate_pieces(deep, 0, 1));
  expect_same(deep);
}

// Random documents, and the same documents with a few bytes changed.
class Generator {
 public:
  // The same seed gives the same documents on each run, so a failure can be repeated.
  explicit Generator(uint32_t seed) : random_(seed) {}

  // An object with one array of 2 to 31 values, always valid JSON.
  std::string document() {
    std::string text = "{\"items\": [";
    int n = pick(30) + 2;
    for (int i = 0; i < n; ++i) {
      if (i) text += pick(2) ? ", " : ",\n  ";
      value(text, 0);
    }
    return text + "]}";
  }

  std::string mutated(std::string text) {
    // The first length is given because the bytes are counted, not ended by a NUL; the NUL itself
    // is added after them. The last byte, 0x80, is invalid UTF-8 on its own.
    static const std::string bytes = std::string("\"[]{},:\\ 0a-.e", 14) + std::string(1, '\0') + "\x80";
    // One to three changes. It stops once the text is empty, because pick(0) would divide by zero.
    // The result may happen to be valid still.
    for (int k = pick(3) + 1; k > 0 && !text.empty(); --k) {
      std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(text.size())));
      char b = bytes[static_cast<std::size_t>(pick(static_cast<int>(bytes.size())))];
      switch (pick(3)) {
        case 0: text.erase(at, 1); break;
        case 1: text.insert(at, 1, b); break;
        default: text[at] = b; break;
      }
    }
    return text;
  }

 private:
  // Gives 0 to n - 1, and n must be above zero. A plain remainder is used because the standard
  // distributions may differ between libraries.
  int pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

  void value(std::string& text, int depth) {
    // Past depth 4 only the six scalar kinds remain, which ends the recursion.
    int kind = depth > 4 ? pick(6) : pick(9);
    switch (kind) {
      case 0: text += "null"; break;
      case 1: text += pick(2) ? "true" : "false"; break;
      case 2: text += std::to_string(static_cast<int>(random_() % 100000) - 50000); break;
      case 3: text += pick(2) ? "-1.5e-3" : "0.25E+2"; break;
      case 4:
      case 5: {
        static const char* parts[] = {"a", "\\\"", "\\\\", "[", "]", "{", "}", ",", "\\u00e9", "\xC3\xA9", "-0.0e-0", " ", "\\n"};
        text += '"';
        // The 13 must match the number of parts above. Zero to five of them make a string full of
        // brackets, commas and escapes that mean nothing as structure.
        for (int i = pick(6); i > 0; --i) text += parts[pick(13)];
        text += '"';
        break;
      }
      case 6:
      case 7: {
        text += '[';
        // The flag is 1 for the first element only and keeps the comma away from it; the object
        // branch does the same.
        for (int i = pick(6), first = 1; i > 0; --i, first = 0) {
          if (!first) text += pick(3) ? "," : " , ";
          value(text, depth + 1);
        }
        text += ']';
        break;
      }
      default: {
        text += '{';
        for (int i = pick(4), first = 1; i > 0; --i, first = 0) {
          if (!first) text += ',';
          // Only nine names exist, so an object may repeat one.
          text += "\"k" + std::to_string(pick(9)) + "\": ";
          value(text, depth + 1);
        }
        text += '}';
      }
    }
  }

  std::mt19937 random_;
};

TEST(JsonPiecesTest, RandomDocumentsAndTheirMutations) {
  Generator generator(20261215);
  int pieced = 0;
  for (int i = 0; i < 150; ++i) {
    std::string text = generator.document();
    ASSERT_TRUE(document_validate_pieces(text, 0, 1)) << text;
    // Adds one per document however many of its runs were split.
    pieced += expect_same(text, {4, 32, 128}) > 0;
    // Each mutation starts from the valid document, so changes do not pile up.
    for (int m = 0; m < 3; ++m) expect_same(generator.mutated(text), {4, 32, 128});
  }
  // A few short documents may go unsplit, but most of the 150 must not.
  EXPECT_GT(pieced, 100);
}

struct Item {
  std::string name;
  std::vector<std::string> tags;
  std::vector<quenlow::json::Value> data;
  // Ignores unknown members, so the "skipped" one in the test below is passed over.
  QUENLOW_JSON(Item, Missing::Default, Unknown::Ignore, name, tags, data)
};

struct Items {
  std::vector<Item> items;
  std::vector<std::vector<int>> grid;
  QUENLOW_JSON(Items, Missing::Default, Unknown::Ignore, items, grid)
};

// Records read straight from a text checked in pieces (their counts kept in
// many parts) come out as from the parsed tree.
TEST(JsonPiecesTest, RecordsReadFromATextCheckedInPieces) {
  Generator generator(7);
  std::string text = "{\"items\": [";
  for (int i = 0; i < 400; ++i) {
    if (i) text += ",\n";
    // The skipped member has containers of its own. The reader must step past their counts as
    // well, or those for tags and data would be out of step.
    text += "{\"name\": \"n" + std::to_string(i) + "\", \"skipped\": [[1], {\"a\": []}], \"tags\": [\"a\", \"b\"], \"data\": [" +
            generator.document() + ", []]}";
  }
  text += "], \"grid\": [";
  for (int i = 0; i < 300; ++i) text += std::string(i ? "," : "") + "[" + std::to_string(i) + ", 2, 3]";
  text += "]}";

  auto doc = document_parse(text);
  ASSERT_TRUE(doc);
  // The record built from the tree is the reference for all piece sizes.
  auto tree = read_node<Items>(*doc, 0);
  ASSERT_TRUE(tree);
  for (std::size_t piece : {64u, 1000u, 20000u}) {
    std::size_t pieces = 0;
    auto validated = document_validate_pieces(text, piece, 3, &pieces);
    ASSERT_TRUE(validated);
    // More than two pieces, so that the counts really are spread over several parts.
    EXPECT_GT(pieces, 2u);
    StreamSource source(text, *validated);
    Items streamed;
    // Fills the record straight from the text, guided by the counts of this split run.
    Codec<Items>::read(source, streamed);
    EXPECT_EQ(to_json_compact(streamed), to_json_compact(*tree)) << "piece " << piece;
  }
}

}  // namespace
