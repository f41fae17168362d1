/*
 * Checks that version text is parsed into fields, written back in one normal form and ordered by
 * those fields. Text that does not match the form completely yields an empty result.
 */
#include <gtest/gtest.h>

#include "editors/unity_version.hpp"

using namespace quenlow;

TEST(UnityVersion, ParsesAndNormalises) {
  struct Case {
    const char* text;
    const char* expected;  // nullptr: refused
  };
  // Outer whitespace is trimmed, Unicode spaces included, and each number may carry one plus sign
  // and leading zeros. The largest number accepted is 65535; 65536 is refused.
  const Case cases[] = {
      {"2022.3.22f1", "2022.3.22f1"},
      {" 2022.03.022f01 \n", "2022.3.22f1"},
      {"\u00a02022.3.22f1\u3000", "2022.3.22f1"},
      {"+2022.+3.+22f+1", "2022.3.22f1"},
      {"6000.0.0b12", "6000.0.0b12"},
      {"2019.4.40a1", "2019.4.40a1"},
      {"2021.3.1p3", "2021.3.1p3"},
      {"65535.65535.65535p65535", "65535.65535.65535p65535"},
      {"2022.3", nullptr},
      {"2022.3.22", nullptr},
      {"2022.3.22F1", nullptr},
      {"2022.3.22x1", nullptr},
      {"2022.3.22f", nullptr},
      {"2022.3.f1", nullptr},
      {"2022.3.22f1c1", nullptr},
      {"2022.3.22f1.", nullptr},
      {"2022. 3.22f1", nullptr},
      {"65536.1.0f1", nullptr},
      {"-2022.3.22f1", nullptr},
      {"++2022.3.22f1", nullptr},
      {"", nullptr},
      {"2022.3.22.5240", nullptr},
  };
  for (const Case& c : cases) {
    auto parsed = unity_version_parse(c.text);
    if (!c.expected) {
      EXPECT_FALSE(parsed) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(unity_version_text(*parsed), c.expected);
  }
}

TEST(UnityVersion, OrdersByFieldsAndReleaseRank) {
  // Dereferences without a check, so it must be given only text that parses.
  auto v = [](const char* text) { return *unity_version_parse(text); };
  EXPECT_TRUE(unity_version_compare(v("2022.3.22f1"), v("2022.3.22p1")) < 0);
  EXPECT_TRUE(unity_version_compare(v("2022.3.22b9"), v("2022.3.22f1")) < 0);
  EXPECT_TRUE(unity_version_compare(v("2022.3.22a9"), v("2022.3.22b1")) < 0);
  // Numbers compare by value: 9 is below 22, though as text it would sort after it.
  EXPECT_TRUE(unity_version_compare(v("2022.3.9f1"), v("2022.3.22f1")) < 0);
  // The first differing field decides, so an alpha of 2022 is above a final release of 2021.
  EXPECT_TRUE(unity_version_compare(v("2021.9.99f9"), v("2022.0.0a1")) < 0);
  EXPECT_TRUE(unity_version_compare(v("2022.03.22f1"), v("2022.3.22f01")) == 0);
}
