// Also built on its own with the standard library's checks on
// (_GLIBCXX_ASSERTIONS), where stepping past a path's end aborts.
#include <gtest/gtest.h>

#include "core/path_within.hpp"

namespace quenlow {
namespace {

// One question with its answer. An empty rest means that both paths name the same place, which
// counts as within but not as below.
struct Case {
  const char* inner;
  const char* outer;
  std::optional<const char*> rest;  // nothing: not within
};

TEST(PathWithinTest, ComparesWholeComponentsAfterNormalising) {
  const Case cases[] = {
      {"/a", "/a", ""},
      {"/a", "/a/", ""},
      {"/a/", "/a", ""},
      {"/a/", "/a/", ""},
      {"/a", "/a//", ""},
      {"/a//b", "/a", "b"},
      {"/a/b/", "/a", "b"},
      {"/a/b/c", "/a//b/", "c"},
      {"/a/./b", "/a/.", "b"},
      {"/ab", "/a", std::nullopt},
      {"/a", "/ab", std::nullopt},
      {"/a", "/a/b", std::nullopt},
      {"/", "/a", std::nullopt},
      {"/a", "/", "a"},
      {"/", "/", ""},
      {"/a/../b", "/a", std::nullopt},
      {"/a/b/..", "/a", ""},
      {"/b", "/a/..", "b"},
      {"/a/b/../c", "/a", "c"},
      {"a/b", "/a", std::nullopt},
      {"/a/b", "a", std::nullopt},
      {"a/b", "a", "b"},
      {"../a", "..", "a"},
      {"a", "../a", std::nullopt},
  };
  // The paths are resolved as text: "/a/../b" becomes "/b" and so lies outside "/a", while
  // "/a/b/.." becomes "/a" and leaves an empty rest.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.inner) + " in " + c.outer);
    std::optional<std::filesystem::path> rest = path_rest_within(c.inner, c.outer);
    ASSERT_EQ(rest.has_value(), c.rest.has_value());
    EXPECT_EQ(path_within(c.inner, c.outer), c.rest.has_value());
    // Without a rest there is nothing to dereference below, and such a path must not count as
    // below either.
    if (!rest) {
      EXPECT_FALSE(path_below(c.inner, c.outer));
      continue;
    }
    // Compares the exact spelling, since path equality would accept a doubled separator.
    EXPECT_EQ(rest->native(), *c.rest);
    EXPECT_EQ(path_below(c.inner, c.outer), !rest->empty());
  }
}

}  // namespace
}  // namespace quenlow
