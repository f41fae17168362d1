/*
 * Runs tables of path texts through relative_path_sanitize. Accepted paths are compared in their
 * generic form, and refused ones by error. Two messages keep the refusals apart: one for a path
 * that is empty, rooted or too long as a whole, and one for a single bad name inside it.
 */
#include <gtest/gtest.h>

#include <string>

#include "files/file_helpers.hpp"

namespace quenlow {
namespace {

TEST(RelativePathSanitize, AcceptsSafePathsAndJoinsTheirNames) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"Assets/Scene.unity", "Assets/Scene.unity"},
      {"Assets\\Scene.unity", "Assets/Scene.unity"},
      {"Assets/Textures/", "Assets/Textures"},
      {"a/b//", "a/b"},
      {"a\\b", "a/b"},
      {"Assets", "Assets"},
      {".gitignore", ".gitignore"},
      {"COM0", "COM0"},
      {"COM10", "COM10"},
      {"LPT0.txt", "LPT0.txt"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"a b/c.d.e", "a b/c.d.e"},
      {"Packages/com.vrchat.base/package.json", "Packages/com.vrchat.base/package.json"},
      {"Ünïcode/Ωmega.txt", "Ünïcode/Ωmega.txt"},
      {".hidden/..dots", ".hidden/..dots"},
  };
  for (const auto& c : cases) {
    auto safe = relative_path_sanitize(c.input);
    ASSERT_TRUE(safe) << c.input << ": " << safe.error().message;
    // generic_string uses forward slashes, so both spellings of the separator are held to one
    // expected text.
    EXPECT_EQ(safe->generic_string(), c.expected) << c.input;
    EXPECT_TRUE(safe->is_relative()) << c.input;
  }
}

TEST(RelativePathSanitize, RefusesEmptyRootedAndOverlongPaths) {
  std::string at_limit;
  while (at_limit.size() < 2046) at_limit += "a/";
  // The loop adds two bytes at a time and stops at 2046, so these two reach exactly 2048 without a
  // trailing separator. The same text with "c" added is 2049 bytes and is refused below.
  at_limit += "ab";
  ASSERT_EQ(at_limit.size(), 2048u);
  EXPECT_TRUE(relative_path_sanitize(at_limit));

  const std::string cases[] = {"", "/Assets", "\\Assets", "/abs", "\\\\server\\share\\x", at_limit + "c", std::string(2049, 'x')};
  for (const auto& input : cases) {
    auto refused = relative_path_sanitize(input);
    ASSERT_FALSE(refused) << input;
    EXPECT_EQ(refused.error(), error_new("unsafe_path", "Unsafe relative path: " + input));
  }
}

TEST(RelativePathSanitize, RefusesUnsafeNamesQuotingTheInputUnchanged) {
  // Device names are refused in either case and with extensions, as "nul.tar.gz" shows, while COM0
  // and COM10 pass in the table above. The length given with "a\0b" keeps the bytes from the NUL
  // on; without it the input would be just "a".
  const std::string cases[] = {
      "a//b", "a/./b", "../x", "a/../b", "a\\..\\b", "Assets/..", "name.", "dir./x", "name ", "C:/x", "a:b", "x:y",
      "what?", "a<b", "a>b", "a\"b", "a|b", "a*b", "con", "Con.txt", "CON.txt", "nul.tar.gz", "LPT9", "com1.meta",
      "aux/x", "Assets/prn", std::string("a\0b", 3), "tab\there", "del\x7f", "c1\xC2\x85x", "c1\xC2\x9F", "bad\xFFutf8",
  };
  for (const auto& input : cases) {
    auto refused = relative_path_sanitize(input);
    ASSERT_FALSE(refused) << input;
    EXPECT_EQ(refused.error().code, "unsafe_path") << input;
    // This input cannot come back byte for byte, so its message is checked after the loop.
    if (input != "bad\xFFutf8") {
      EXPECT_EQ(refused.error().message, "Unsafe path component in " + input) << input;
    }
  }
  // Text that is not UTF-8 is quoted with U+FFFD.
  EXPECT_EQ(relative_path_sanitize("bad\xFFutf8").error().message, "Unsafe path component in bad\xEF\xBF\xBDutf8");
  // U+00A0 is printable: only U+0080..U+009F are control characters.
  EXPECT_TRUE(relative_path_sanitize("nb\xC2\xA0sp"));
}

}  // namespace
}  // namespace quenlow
