// The update records read strictly, with the reader texts callers show.
#include <gtest/gtest.h>

#include "updates/release_records.hpp"

using namespace quenlow;

// Settings are accepted as an object or as an array in field order, and fields that are left out
// keep their defaults. The failing rows fix the whole error text, including the column.
TEST(UpdateRecords, SettingsForms) {
  struct Case {
    std::string json;
    std::string error;  // empty: reads
    Channel channel = Channel::stable;
  };
  // The columns are counted from 1. In the row with five elements, column 21 is the surplus 1
  // after the four fields; for the repeated channel, column 27 is the closing quote of the second
  // key.
  const Case cases[] = {
      {"{}", ""},
      {"[]", ""},
      {R"(["beta"])", "", Channel::beta},
      {R"({"channel":{"beta":null}})", "", Channel::beta},
      {R"(["beta","","",false,1])", "trailing characters at line 1 column 21"},
      {R"({"channel":"Beta"})", "unknown variant `Beta`, expected `stable` or `beta` at line 1 column 17"},
      {R"({"channel":{"beta":1}})", "invalid type: integer `1`, expected unit variant at line 1 column 20"},
      {R"({"extra":1})",
       "unknown field `extra`, expected one of `channel`, `stableFeed`, `betaFeed`, `checkOnLaunch` at line 1 column 8"},
      {R"({"stableFeed":null})", "invalid type: null, expected a string at line 1 column 18"},
      {R"({"channel":"beta","channel":"beta"})", "duplicate field `channel` at line 1 column 27"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = update_settings_deserialize(c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(read->channel, c.channel);
      // Rows that read successfully may vary only the channel, since the other fields are expected
      // to have their defaults.
      EXPECT_TRUE(read->stableFeed.empty() && read->betaFeed.empty() && !read->checkOnLaunch);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.error);
    }
  }
  EXPECT_EQ(update_settings_serialize({}, false), R"({"channel":"stable","stableFeed":"","betaFeed":"","checkOnLaunch":false})");
  UpdateSettings a, b;
  a.stableFeed = "https://h/f";
  b.stableFeed = "https://h/f/";
  // The feeds are compared as text: a trailing slash is enough to make the settings differ.
  EXPECT_FALSE(update_settings_equal(a, b));
}

TEST(UpdateRecords, ReleaseAndReview) {
  // In array form the length must match exactly. Seven values are refused as a whole rather than
  // read with the last field missing.
  auto seven = release_deserialize(R"([1,"a","stable","1.0.0","t","2026-01-01T00:00:00Z","n"])");
  ASSERT_FALSE(seven);
  EXPECT_EQ(seven.error().message, "invalid length 7, expected struct Release with 8 elements at line 1 column 55");
  for (std::string bad : {"1.0", "-1"}) {
    auto read = release_deserialize(R"({"formatVersion":)" + bad + "}");
    EXPECT_FALSE(read) << bad;
  }
  // Both known fields are present, so it is the additional "x" alone that causes the refusal.
  auto envelope = signed_envelope_deserialize(R"({"payload":"","signature":"","x":1})");
  ASSERT_FALSE(envelope);
  EXPECT_EQ(envelope.error().message, "unknown field `x`, expected `payload` or `signature` at line 1 column 32");

  // The empty braces are default settings, which is why the text below contains the channel
  // "stable".
  Review review{"2c5e1f7c-5d1a-4a53-9d3c-3f0d9b8f2f10", {}, {"cA==", "c2ln"}, std::string(64, 'a'), "2026-01-01T00:00:00+00:00"};
  std::string text = review_serialize(review);
  EXPECT_NE(text.find("\n  \"settings\": {\n    \"channel\": \"stable\""), std::string::npos) << text;
  auto back = review_deserialize(json::Value::parse(text));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->envelope.payload, "cA==");

  auto value = json::Value::parse(text);
  // A missing checkOnLaunch falls back to its default, but a missing createdAt is an error.
  value["settings"].erase("checkOnLaunch");
  EXPECT_TRUE(review_deserialize(value));
  value.erase("createdAt");
  auto missing = review_deserialize(value);
  ASSERT_FALSE(missing);
  // The input is an already parsed value, so the message has no line and column, unlike those for
  // text above.
  EXPECT_EQ(missing.error().message, "missing field `createdAt`");
}
