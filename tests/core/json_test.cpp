/*
 * Checks how JSON text becomes records and goes back to text, down to the wording and position of
 * errors. A text can be read straight into a record, or parsed to a document tree from which
 * read_node builds the record; several tests run both ways and demand the same result. The small
 * records declared first cover the policies for missing and unknown members. The rest deals with
 * the writer's escapes and layout and with the equality of loose values.
 */
#include <gtest/gtest.h>

#include "core/json/json.hpp"

using namespace quenlow;
using namespace quenlow::json;

namespace {

enum class View { grid, list };
// The names belong to the enumerators by position, so both lists must keep the same order.
QUENLOW_JSON_ENUM(View, "grid", "list")

struct Settings {
  std::string channel = "stable";
  std::optional<std::string> stableFeed;
  std::optional<std::string> betaFeed;
  bool checkOnLaunch = true;
  // Refusing unknown members makes a misspelt one an error that lists the allowed names.
  QUENLOW_JSON(Settings, Missing::Default, Unknown::Refuse, channel, stableFeed, betaFeed, checkOnLaunch)
};

struct Onboard {
  std::optional<std::string> completedAt;
  std::optional<Settings> draft;
  QUENLOW_JSON(Onboard, Missing::Default, Unknown::Ignore, completedAt, draft)
};

// The fields are listed in the macro in the order in which they are written, and in which the
// array form fills them. Adding one changes the element count in the expected errors.
struct Doc {
  uint32_t schemaVersion = 1;
  uint64_t revision = 0;
  Onboard onboarding;
  std::vector<std::string> projects;
  View view = View::grid;
  Settings updates;
  std::vector<Value> data;
  // Takes schemaVersion out of the Default policy: an object without it is refused, while the
  // other members fall back to their initial values.
  static constexpr std::array<std::string_view, 1> json_required{"schemaVersion"};
  QUENLOW_JSON(Doc, Missing::Default, Unknown::Ignore, schemaVersion, revision, onboarding, projects, view, updates, data)
};

struct Manifest {
  std::string name;
  std::string version;
  std::optional<std::string> url;
  // Receives members the record does not know, so that they survive a read and a write. It is not
  // itself listed in the macro.
  ExtraMembers json_extra;
  // Name and version must be present; url may be missing because it is optional.
  QUENLOW_JSON(Manifest, Missing::RequireNonOptional, Unknown::Keep, name, version, url)
};

// An accepted text gives a marker that equals no expected message, so a missing error shows up as
// a plain mismatch.
std::string error_of(std::string_view text) {
  auto result = from_json<Doc>(text);
  return result ? std::string("<ok>") : result.error().message;
}

}  // namespace

TEST(JsonRecordTest, ReaderErrorsTable) {
  // Columns count from one and mostly point at the last byte read: in {"schemaVersion":1.0} the
  // number fills columns 18 to 20, so its error names 20. The value 4294967296 is one more than a
  // u32 can hold. In the array form with eight elements, the seven fields are filled first and the
  // eighth is what trails.
  struct Case {
    std::string input;
    std::string message;
  } cases[] = {
      {"{}", "missing field `schemaVersion` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct Doc with 7 elements at line 1 column 2"},
      {"{\"schemaVersion\":1,\"projects\":[],\n\"projects\":[]}", "duplicate field `projects` at line 2 column 10"},
      {"\"x\"", "invalid type: string \"x\", expected struct Doc at line 1 column 3"},
      {"{\"schemaVersion\":1.0}", "invalid type: floating point `1.0`, expected u32 at line 1 column 20"},
      {"{\"schemaVersion\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {"{\"schemaVersion\":4294967296}", "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
      {"{\"schemaVersion\":1,\"revision\":null}", "invalid type: null, expected u64 at line 1 column 34"},
      {"{\"schemaVersion\":1,\"onboarding\":5}", "invalid type: integer `5`, expected struct Onboard at line 1 column 33"},
      {"{\"schemaVersion\":1,\"updates\":{\"x\":1}}",
       "unknown field `x`, expected one of `channel`, `stableFeed`, `betaFeed`, `checkOnLaunch` at line 1 column 33"},
      {"{\"schemaVersion\":1,\"view\":\"tiles\"}", "unknown variant `tiles`, expected `grid` or `list` at line 1 column 33"},
      {"{\"schemaVersion\":1,\"view\":{\"list\":1}}", "invalid type: integer `1`, expected unit variant at line 1 column 35"},
      {"{\"schemaVersion\":1} x", "trailing characters at line 1 column 21"},
      {"{\"schemaVersion\":1", "EOF while parsing a value at line 1 column 18"},
      {"[1,0,{},[],\"grid\",{},[],7]", "trailing characters at line 1 column 25"},
      {"{\"SchemaVersion\":1}", "missing field `schemaVersion` at line 1 column 19"},
      // nlohmann's lexer stops at a NUL byte; what follows must not be ignored.
      {std::string("{\"schemaVersion\":1}\0junk", 24), "trailing characters at line 1 column 20"},
      {std::string("{\"schemaVersion\":1}\n\0", 21), "trailing characters at line 2 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.input), c.message) << c.input;
    // The tree reader judges every text as the record reader does.
    auto tree = document_parse(c.input);
    // Compared only when the tree fails as well. A wrong type or an unknown field is sound JSON,
    // so only the record reader objects to it.
    if (!tree) {
      EXPECT_EQ(tree.error().message, c.message) << c.input;
    }
  }
  EXPECT_FALSE(from_json<Doc>(std::string("{\"schemaVersion\":1,\0\"x\":1}", 27))) << "NUL inside the value";
}

TEST(JsonRecordTest, DefaultsArrayFormAndUnitEnumForms) {
  auto a = from_json<Doc>("{\"schemaVersion\":1}");
  ASSERT_TRUE(a);
  // The array form gives fields by position, so this sets schemaVersion and leaves the rest at
  // their defaults.
  auto b = from_json<Doc>("[1]");
  ASSERT_TRUE(b);
  EXPECT_EQ(to_json_compact(*a), to_json_compact(*b));
  // Empty optionals are written as null rather than left out.
  EXPECT_EQ(to_json_compact(*a),
            R"({"schemaVersion":1,"revision":0,"onboarding":{"completedAt":null,"draft":null},"projects":[],"view":"grid",)"
            R"("updates":{"channel":"stable","stableFeed":null,"betaFeed":null,"checkOnLaunch":true},"data":[]})");
  // An enum may also come as an object with its name and null. An empty array will do for Onboard,
  // which has no required field, though it is refused for Doc. The unknown member is stepped over
  // whole.
  auto c = from_json<Doc>("{\"schemaVersion\":1,\"view\":{\"list\":null},\"onboarding\":[],\"unknown\":{\"deep\":[[[]]]}}");
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->view, View::list);
  EXPECT_FALSE(c->onboarding.completedAt);
}

TEST(JsonRecordTest, NestingLimitAppliesOnlyToValuesThatAreRead) {
  auto nest = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The document is level 1, `data` level 2, so 125 more levels inside still read.
  EXPECT_TRUE(from_json<Doc>("{\"schemaVersion\":1,\"data\":[" + nest(125) + "]}"));
  // One level more makes 1 + 1 + 126 = 128, so 127 is the deepest that reads.
  std::string too_deep = error_of("{\"schemaVersion\":1,\"data\":[" + nest(126) + "]}");
  EXPECT_TRUE(too_deep.starts_with("recursion limit exceeded at line 1 column")) << too_deep;
  // An unknown member is not read into anything, so its depth does not count towards the limit.
  EXPECT_TRUE(from_json<Doc>("{\"schemaVersion\":1,\"skipped\":" + nest(100000) + "}"));
}

TEST(JsonRecordTest, PrettyWriterLayoutAndEscapes) {
  Doc d;
  // A control byte, a two-byte letter, a slash, DEL, a quote, a backslash and a newline, to show
  // which of them are escaped.
  d.projects = {"a\x01\xC3\xA9/\x7F\"\\\n"};
  std::string text = to_json_pretty(d);
  EXPECT_TRUE(text.starts_with("{\n  \"schemaVersion\": 1,\n  \"revision\": 0,\n  \"onboarding\": {\n    \"completedAt\": null,"));
  // Only the control bytes, the quote and the backslash change. The letter, the slash and DEL go
  // out as they are.
  EXPECT_NE(text.find("  \"projects\": [\n    \"a\\u0001\xC3\xA9/\x7F\\\"\\\\\\n\"\n  ],"), std::string::npos) << text;
  // An empty array stays on one line even in the pretty layout.
  EXPECT_NE(text.find("\"data\": []"), std::string::npos);
  // The text ends with its brace; the writer adds no final newline.
  EXPECT_EQ(text.back(), '}');
  auto back = from_json<Doc>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->projects, d.projects);
}

TEST(JsonRecordTest, KeepRecordWritesUnknownMembersBack) {
  auto m = from_json<Manifest>(R"({"zeta":1,"name":"a","version":"1.0.0","alpha":{"b":[1.0,2]}})");
  ASSERT_TRUE(m) << m.error().message;
  // Known fields come first in declared order, then the kept ones in the order they arrived, zeta
  // before alpha. The number 1.0 stays a float, and the absent url is written as null.
  EXPECT_EQ(to_json_compact(*m), R"({"name":"a","version":"1.0.0","url":null,"zeta":1,"alpha":{"b":[1.0,2]}})");
  auto missing = from_json<Manifest>(R"({"name":"a"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "serialization");
  // A missing field is noticed at the closing brace, which is byte 12 of this text.
  EXPECT_EQ(missing.error().message, "missing field `version` at line 1 column 12");
}

TEST(JsonRecordTest, SyntaxErrorsCarryPosition) {
  for (std::string_view bad : {"{\"schemaVersion\":tru}", "{\"a\" 1}", "\n\n  {,}", ""}) {
    auto r = from_json<Doc>(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().message.find(" at line "), std::string::npos) << r.error().message;
  }
  EXPECT_EQ(error_of("\n\n  {,}").substr(error_of("\n\n  {,}").find(" at ")), " at line 3 column 4");
}

TEST(JsonValueTest, DeepEqualityTellsIntegerFromFloat) {
  EXPECT_FALSE(value_equal(Value::parse("1"), Value::parse("1.0")));
  EXPECT_TRUE(value_equal(Value::parse("{\"a\":[1,{\"b\":null}]}"), Value::parse("{\"a\":[1,{\"b\":null}]}")));
  // Signed and unsigned storage of the same integer are equal; only integer against float is told
  // apart.
  EXPECT_TRUE(value_equal(Value(uint64_t{5}), Value(int64_t{5})));
  // The order of array elements matters.
  EXPECT_FALSE(value_equal(Value::parse("[1,2]"), Value::parse("[2,1]")));
  // A loose value writes its members sorted by name, unlike a record, which keeps declared order.
  EXPECT_EQ(value_compact(Value::parse("{\"b\":1,\"a\":{\"d\":2.5,\"c\":\"x\"}}")), R"({"a":{"c":"x","d":2.5},"b":1})");
}

// Escapes land at every offset around the eight-byte steps of the writer's
// scan; the text must read back as the very string written.
TEST(JsonWriterTest, EscapesAtEveryOffset) {
  for (std::string_view special : {"\"", "\\", "\n", "\x1f", "\x01", "\xc3\xa9", "\x7f"}) {
    // Twenty offsets run through more than two eight-byte steps. The tail of 12 to 19 letters lets
    // the scan go on past the escape: at offset 9 there are 9 letters before it and 18 after.
    for (std::size_t at = 0; at < 20; ++at) {
      std::string text = std::string(at, 'a') + std::string(special) + std::string(19 - at % 8, 'b');
      Writer w(false);
      w.string(text);
      std::string written = w.take();
      EXPECT_EQ(Value::parse(written).get<std::string>(), text) << written;
      // A newline must leave as a backslash and an n, never as the raw byte.
      EXPECT_EQ(written.find('\n'), std::string::npos) << written;
    }
  }
}

// The reader straight from the text must judge every text exactly as the
// tree reader: same error, same position.
TEST(JsonRecordTest, TextReaderJudgesAsTheTreeReader) {
  // Leaves the object and its array open; a case appends its elements and normally closes both.
  const std::string ok = "{\"schemaVersion\":1,\"data\":[";
  // Numbers beyond the range of a double, such as 1e999 or a one with 400 zeros, are invalid,
  // while 400 digits after the point are merely rounded. Unpaired surrogates and malformed UTF-8
  // are refused.
  struct Case {
    std::string input;
    bool valid;  // as JSON
  } cases[] = {
      {"", false},
      {" \n", false},
      {ok + "tru]}", false},
      {ok + "nul]}", false},
      {ok + "falsy]}", false},
      {ok + "01]}", false},
      {ok + "-]}", false},
      {ok + "1.]}", false},
      {ok + ".5]}", false},
      {ok + "+1]}", false},
      {ok + "1e]}", false},
      {ok + "1e5,2E-3,-0.5e+2]}", true},
      {ok + "1e999]}", false},
      {ok + "0." + std::string(400, '9') + "]}", true},
      {ok + "1" + std::string(400, '0') + "]}", false},
      {ok + "\"a\x01\"]}", false},
      {ok + "\"a\x7F\"]}", true},
      {ok + "\"\\x\"]}", false},
      {ok + "\"\\u12G4\"]}", false},
      {ok + "\"\\uD800\"]}", false},
      {ok + "\"\\uD800\\u0041\"]}", false},
      {ok + "\"\\uDC00\"]}", false},
      {ok + "\"\\uD83D\\uDE00\\u0000\\/\\b\"]}", true},
      {ok + "\"\xC0\xAF\"]}", false},
      {ok + "\"\xE0\x80\x80\"]}", false},
      {ok + "\"\xED\xA0\x80\"]}", false},
      {ok + "\"\xF4\x90\x80\x80\"]}", false},
      {ok + "\"\xF5\x80\x80\x80\"]}", false},
      {ok + "\"\xE2\x82\"]}", false},
      {ok + "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBF\"]}", true},
      {ok + "\"unterminated]}", false},
      {ok + "1,]}", false},
      {ok + "[1}]}", false},
      {ok + "{\"a\" 1}]}", false},
      {ok + "{\"a\":1,}]}", false},
      {ok + "{1:1}]}", false},
      {ok + "/*c*/1]}", false},
      {ok + "1]} ]", false},
      {ok + "1]}\t\r\n ", true},
      {ok + std::string("\"a\0b\"]}", 7), false},
      {"\xEF\xBB\xBF{\"schemaVersion\":1}", false},
      // Syntax errors after values skipped past the nesting limit.
      {std::string(126, '[') + "{\"\":[null]", false},
      {std::string(126, '[') + "{\"\":[null,true,1,\"s\",{}]", false},
      {std::string(126, '[') + "{\"\":[null,]}", false},
  };
  for (const auto& c : cases) {
    auto tree = document_parse(c.input);
    EXPECT_EQ(tree.has_value(), c.valid) << c.input;
    auto streamed = from_json<Doc>(c.input);
    if (!tree) {
      ASSERT_FALSE(streamed) << c.input;
      EXPECT_EQ(streamed.error().message, tree.error().message) << c.input;
    } else {
      // Valid texts must also fit Doc. Node 0 is the root of the tree.
      auto read = read_node<Doc>(*tree, 0);
      ASSERT_TRUE(read && streamed) << c.input;
      EXPECT_EQ(to_json_compact(*streamed), to_json_compact(*read)) << c.input;
    }
  }
  // The 126 brackets and the 10 bytes after them make 136, so the end of the text is reported at
  // its last byte.
  EXPECT_EQ(document_parse(std::string(126, '[') + "{\"\":[null]").error().message,
            "EOF while parsing a value at line 1 column 136");
  // Children per container, in the order of the opening brackets.
  auto validated = document_validate(" {\"a\":[1,[],{},\"]\"],\"b\":{\"c\":[[null]]},\"d\":true} ");
  ASSERT_TRUE(validated);
  // The root has 3 members and "a" has 4 elements, two of which are the empty containers. Then
  // "b", "c" and the innermost array hold 1 each. The bracket inside a string opens or closes
  // nothing.
  EXPECT_EQ(validated->counts(), (std::vector<uint32_t>{3, 4, 0, 0, 1, 1, 1}));
}
