/*
 * Pins the exact text of errors, ids and timestamps, which other code and stored files compare or
 * show as they are. The tests call free functions and share no state.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <set>

#include "core/error.hpp"
#include "core/ids.hpp"

using namespace quenlow;

TEST(AppErrorTest, IoErrorMessageShape) {
  // The message joins the action, the path, the system's text for the error number and the number
  // itself.
  AppError e = error_from_io("create directory", "/root/x", EACCES);
  EXPECT_EQ(e.code, "filesystem");
  EXPECT_EQ(e.message, "Could not create directory /root/x: Permission denied (os error 13)");
  AppError p = error_from_persist("replace library", "/d/library.json", ENOENT);
  EXPECT_EQ(p.message, "Could not replace library /d/library.json: failed to persist temporary file: No such file or directory (os error 2)");
}

TEST(AppErrorTest, JsonFormEscapesAndKeepsOrder) {
  AppError e = error_new("integration_owner", "A \"quoted\"\\ line\nbreak");
  // The expected text is a raw string, so its backslashes are the two-character escapes as written
  // out.
  EXPECT_EQ(error_serialize(e), R"({"code":"integration_owner","message":"A \"quoted\"\\ line\nbreak"})");
}

TEST(IdTest, GeneratedIdsAreDistinctVersion4AndValid) {
  std::set<std::string> seen;
  for (int i = 0; i < 100000; ++i) {
    std::string id = id_generate();
    ASSERT_EQ(id.size(), 36u);
    // In the 8-4-4-4-12 layout, index 14 opens the third group and holds the version, while index
    // 19 opens the fourth and holds the variant, one of 8, 9, a or b.
    ASSERT_EQ(id[14], '4');
    ASSERT_NE(std::string("89ab").find(id[19]), std::string::npos);
    for (char c : id) ASSERT_FALSE(c >= 'A' && c <= 'Z');
    ASSERT_TRUE(id_is_valid(id));
    ASSERT_TRUE(seen.insert(id).second);
  }
}

TEST(IdTest, AcceptedAndRefusedForms) {
  std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  // Capitals, missing hyphens, braces and a URN prefix in any case are all accepted.
  for (const std::string& good : {id, upper, std::string("0f8fad5bd9cb469fa16570867728950e"), "{" + id + "}", "URN:uuid:" + id})
    EXPECT_TRUE(id_is_valid(good)) << good;
  // Cached listings are files named after an id, so dots and slashes must not pass. The third form
  // has the right length but one hyphen a place too far.
  for (const std::string& bad : {std::string(".."), std::string(), std::string("0f8fad5bd-9cb-469f-a165-70867728950e"),
                                 std::string("0f8fad5b-d9cb-469f-a165-7086772895/e"), "{" + id, "x" + id})
    EXPECT_FALSE(id_is_valid(bad)) << bad;
}

TEST(TimestampTest, FractionDigits) {
  using namespace std::chrono;
  auto base = sys_days{year{2026} / 12 / 14} + hours{5} + minutes{6} + seconds{5};
  EXPECT_EQ(timestamp_format(base), "2026-12-14T05:06:05+00:00");
  // The fraction takes three, six or nine digits, the fewest that hold the value: 125 microseconds
  // need six.
  EXPECT_EQ(timestamp_format(base + milliseconds{120}), "2026-12-14T05:06:05.120+00:00");
  EXPECT_EQ(timestamp_format(base + microseconds{125}), "2026-12-14T05:06:05.000125+00:00");
  EXPECT_EQ(timestamp_format(base + nanoseconds{125}), "2026-12-14T05:06:05.000000125+00:00");
  // Text order follows time here because '+' sorts before '.', the first place where the two
  // differ.
  EXPECT_LT(timestamp_format(base), timestamp_format(base + milliseconds{1}));
  std::string now = timestamp_now();
  EXPECT_TRUE(now.ends_with("+00:00"));
  std::size_t len = now.size();
  // 19 characters of date and time plus 6 of offset make 25; a fraction adds 4, 7 or 10 with its
  // dot.
  EXPECT_TRUE(len == 25 || len == 29 || len == 32 || len == 35) << now;
}
