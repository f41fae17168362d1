/*
 * Covers the rules a map of request headers must meet and the set that comes back when it does.
 * The table reduces each result to "ok" or its error text, so it can't show what the returned set
 * holds; the last test compares that set directly, including a trailing space that must survive.
 */
#include <gtest/gtest.h>

#include "sources/request_headers.hpp"

using namespace quenlow;

namespace {

std::string headers_outcome(const HeaderMap& headers) {
  auto set = request_headers_check(headers);
  return set ? std::string("ok") : set.error().code + ": " + set.error().message;
}

// Numbered names keep the keys distinct, so the map really holds count entries.
HeaderMap numbered(int count) {
  HeaderMap map;
  for (int i = 0; i < count; ++i) map["X-H" + std::to_string(i)] = "v";
  return map;
}

constexpr const char* kInvalidName = "repository_header: A request header name is invalid.";
// One message serves two refusals: names that may not be set, matched in any case, and values over
// 16384 bytes.
constexpr const char* kUnsupported = "repository_header: A request header is unsupported or too large.";
constexpr const char* kBadValue = "repository_header: A request header contains invalid characters.";

}  // namespace

TEST(RequestHeadersTest, Rules) {
  // Names are held to a narrower alphabet than values: the bytes of a non-ASCII letter fail in a
  // name but pass in a value. Among control characters in values, tab passes while line breaks,
  // NUL and DEL fail. The NUL row gives its length, 3, because a plain literal would end at the
  // NUL.
  struct Case {
    HeaderMap headers;
    std::string outcome;
  } cases[] = {
      {{}, "ok"},
      {numbered(32), "ok"},
      {numbered(33), "repository_headers: Use at most 32 request headers."},
      {{{"X", std::string(16384, 'v')}}, "ok"},
      {{{"X", std::string(16385, 'v')}}, kUnsupported},
      {{{"Host", "h"}}, kUnsupported},
      {{{"CONNECTION", "close"}}, kUnsupported},
      {{{"Content-Length", "1"}}, kUnsupported},
      {{{"transfer-Encoding", "chunked"}}, kUnsupported},
      {{{"User-Agent", "me"}, {"Authorization", "Bearer x"}, {"X-Token", "t"}, {"Cookie", "a=b"}}, "ok"},
      {{{"X Token", "v"}}, kInvalidName},
      {{{"X:Token", "v"}}, kInvalidName},
      {{{"X-\xC3\xA9", "v"}}, kInvalidName},
      {{{"", "v"}}, kInvalidName},
      {{{"!#$%&'*+-.^_`|~09azAZ", "v"}}, "ok"},
      {{{"Authorization", "a"}, {"authorization", "b"}}, "repository_header: A request header name is repeated."},
      // The repeat is found at the second key, before its value is looked at.
      {{{"Authorization", "a"}, {"authorization", "b\n"}}, "repository_header: A request header name is repeated."},
      {{{"X", "a\nb"}}, kBadValue},
      {{{"X", "a\rb"}}, kBadValue},
      {{{"X", std::string("a\0b", 3)}}, kBadValue},
      {{{"X", "a\x7F"}}, kBadValue},
      {{{"X", "a\tb \xE2\x9C\x93 "}}, "ok"},
      {{{"X", ""}}, "ok"},
      // Entries are checked in byte order of their names: "A" comes before "b".
      {{{"b", "\n"}, {"A y", "v"}}, kInvalidName},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(headers_outcome(cases[i].headers), cases[i].outcome) << "case " << i;
}

TEST(RequestHeadersTest, SetHasLowerCaseNamesAndExactValues) {
  auto set = request_headers_check({{"Authorization", "Bearer Abc "}, {"X-Token", ""}});
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, (RequestHeaderSet{{"authorization", "Bearer Abc "}, {"x-token", ""}}));
}
