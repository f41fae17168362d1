// UpdateSettings: defaults, strict reading and the release address check.
#include <gtest/gtest.h>

#include "records/record_test_util.hpp"
#include "records/update_settings.hpp"

using namespace quenlow;
using quenlow::test::ErrorCase;
using quenlow::test::expect_round_trip;
using quenlow::test::read_error;
using quenlow::test::read_error_plain;

namespace {
// The compact form of an untouched object: all four keys are written, in this order, although none
// was set.
constexpr const char* kDefaults = R"({"channel":"stable","stableFeed":"","betaFeed":"","checkOnLaunch":false})";
}

TEST(UpdateSettingsTest, DefaultsAndWrittenForms) {
  EXPECT_EQ(json::to_json_compact(UpdateSettings{}), kDefaults);
  // An empty object, an empty array and the full form end in the same text, so leaving a field out
  // means its default.
  for (const char* input : {"{}", "[]", kDefaults}) expect_round_trip<UpdateSettings>(input, kDefaults);
  // Array items fill the fields in written order: the single item becomes channel and the other
  // three fall back to their defaults.
  expect_round_trip<UpdateSettings>(R"(["beta"])", R"({"channel":"beta","stableFeed":"","betaFeed":"","checkOnLaunch":false})");
  // The channel may also be an object with one key and a null value. The upper-case scheme and the
  // trailing space survive, because reading stores an address as given.
  expect_round_trip<UpdateSettings>(R"({"channel":{"beta":null},"checkOnLaunch":true,"stableFeed":"HTTPS://a.example/f "})",
                                    R"({"channel":"beta","stableFeed":"HTTPS://a.example/f ","betaFeed":"","checkOnLaunch":true})");
  EXPECT_EQ(json::to_json_pretty(UpdateSettings{}),
            "{\n  \"channel\": \"stable\",\n  \"stableFeed\": \"\",\n  \"betaFeed\": \"\",\n  \"checkOnLaunch\": false\n}");
  // Addresses compare byte for byte.
  UpdateSettings a, b;
  a.stableFeed = "https://a.example/f";
  b.stableFeed = "https://a.example/f/";
  EXPECT_FALSE(a == b);
}

// Each message pins the column where reading stops. An unknown or repeated key is refused at its
// closing quote, before its value: in {"channel":"stable","extra":1} the key extra ends at column
// 27. A bad value is reported at its last character, so the null in {"stableFeed":null}, columns
// 15 to 18, gives 18.
TEST(UpdateSettingsTest, ReadingRefusesUnknownKeysNullsAndBadChannels) {
  const ErrorCase cases[] = {
      {R"({"channel":"stable","extra":1})",
       "unknown field `extra`, expected one of `channel`, `stableFeed`, `betaFeed`, `checkOnLaunch` at line 1 column 27"},
      {R"({"stableFeed":null})", "invalid type: null, expected a string at line 1 column 18"},
      {R"({"channel":null})", "invalid type: null, expected enum Channel at line 1 column 15"},
      {R"({"checkOnLaunch":null})", "invalid type: null, expected a boolean at line 1 column 21"},
      {R"({"channel":"Beta"})", "unknown variant `Beta`, expected `stable` or `beta` at line 1 column 17"},
      {R"({"channel":{"beta":1}})", "invalid type: integer `1`, expected unit variant at line 1 column 20"},
      {R"({"channel":"beta","channel":"beta"})", "duplicate field `channel` at line 1 column 27"},
      {R"(["stable","","",false,1])", "trailing characters at line 1 column 23"},
      {R"("stable")", "invalid type: string \"stable\", expected struct UpdateSettings at line 1 column 8"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<UpdateSettings>(c.input), c.message) << c.input;
  // The plain reader gives the same kind of message without a position. The key x is refused
  // although its value is null.
  EXPECT_EQ(read_error_plain<UpdateSettings>(R"({"betaFeed":"","x":null})"),
            "unknown field `x`, expected one of `channel`, `stableFeed`, `betaFeed`, `checkOnLaunch`");
}

TEST(UpdateSettingsTest, FeedValidation) {
  const std::string too_long = "The release address is too long.";
  const std::string incomplete = "Use a complete HTTPS release address.";
  const std::string unsafe = "Release addresses must use HTTPS without embedded credentials or fragments.";
  std::string base = "https://releases.example.com/feed?x=";
  // base has 36 characters, so 8156 more make exactly 8192, the longest address accepted; the case
  // with one more a is refused as too long.
  std::string at_limit = base + std::string(8192 - base.size(), 'a');
  struct Case {
    std::string stable, beta, message;  // empty message: accepted
  } cases[] = {
      {"", "", ""},
      {"https://releases.example.com/stable.json", "HTTPS://127.0.0.1:8443/beta?c=1", ""},
      {"  https://a.example/f  ", "", ""},
      {at_limit, "", ""},
      {at_limit + "a", "", too_long},
      {"http://a.example/f", "", unsafe},
      {"https://user@a.example/f", "", unsafe},
      {"https://:pw@a.example/f", "", unsafe},
      {"https://a.example/f#top", "", unsafe},
      {"https://a.example/f#", "", unsafe},
      {"ftp://a.example/f", "", unsafe},
      {"/relative/feed.json", "", incomplete},
      {"a.example/feed.json", "", incomplete},
      {"https://exa mple.com/", "", incomplete},
      // The stable address is checked first; an empty one is skipped.
      {"http://a.example/f", "/relative", unsafe},
      {"", "/relative", incomplete},
  };
  for (const auto& c : cases) {
    UpdateSettings settings;
    settings.stableFeed = c.stable;
    settings.betaFeed = c.beta;
    auto result = update_feeds_validate(settings);
    if (c.message.empty()) {
      // The streamed text is only evaluated when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(result) << c.stable << " | " << c.beta << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result) << c.stable << " | " << c.beta;
      EXPECT_EQ(result.error(), error_new("update_url", c.message)) << c.stable << " | " << c.beta;
    }
  }
  // The returned address is normalised: outer spaces go, scheme and host become lower case and the
  // default port 443 is dropped, while the path stays.
  auto parsed = release_address_check("  HTTPS://Releases.Example.com:443/f  ");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->href(), "https://releases.example.com/f");
}
