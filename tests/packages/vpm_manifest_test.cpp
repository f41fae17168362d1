/*
 * Checks how the VPM manifest is read, rebuilt from a set of selected candidates, and compared
 * with them, and which .gitignore lines those candidates give. Reading goes through a real file in
 * a temporary directory, while the other functions get their JSON and candidates directly. Results
 * are compared as dumped text, so the order of keys counts as well as their values.
 */
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "resolver/vpm_manifest.hpp"
#include "support/paths.hpp"

namespace quenlow {
namespace {

Candidate candidate(const std::string& id, const std::string& version, std::map<std::string, std::string> deps = {}) {
  Candidate c;
  c.manifest.name = id;
  c.manifest.version = version;
  c.manifest.vpmDependencies = std::move(deps);
  c.sourceName = "Repo";
  return c;
}

TEST(VpmManifest, ReadAddsTablesAndRefusesOtherShapes) {
  test::TempDir dir;
  // With no manifest file the read succeeds and yields both tables empty.
  auto missing = vpm_manifest_read(dir.path());
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->dump(), R"({"dependencies":{},"locked":{}})");

  struct Case {
    const char* text;
    const char* expected;  // the document, or "!" and the error message
  } cases[] = {
      {R"({"locked":{"a":{"version":"1.0.0"}},"zz":[1]})",
       R"({"dependencies":{},"locked":{"a":{"version":"1.0.0"}},"zz":[1]})"},
      {R"({"dependencies":null})", "!The VPM manifest dependencies field must be an object."},
      {R"({"dependencies":[],"locked":[]})", "!The VPM manifest dependencies field must be an object."},
      {R"({"dependencies":{},"locked":"x"})", "!The VPM manifest locked field must be an object."},
      {R"([])", "!The VPM manifest must be a JSON object."},
      {R"(null)", "!The VPM manifest must be a JSON object."},
  };
  // Each case overwrites the same file. An expected text starting with "!" means a refusal, and
  // expected + 1 skips that mark to leave the message. A dependencies field of null is refused
  // rather than taken as absent, and when both fields have the wrong type the dependencies one is
  // reported.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::write_file(dir / "Packages/vpm-manifest.json", c.text);
    auto read = vpm_manifest_read(dir.path());
    if (c.expected[0] == '!') {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().code, "project_manifest");
      EXPECT_EQ(read.error().message, c.expected + 1);
    } else {
      ASSERT_TRUE(read.has_value()) << read.error().message;
      EXPECT_EQ(read->dump(), c.expected);
    }
  }
  // Text that does not parse has an error code of its own, apart from project_manifest for valid
  // JSON of the wrong shape.
  test::write_file(dir / "Packages/vpm-manifest.json", "{");
  EXPECT_EQ(vpm_manifest_read(dir.path()).error().code, "invalid_json");
}

TEST(VpmManifest, BuildKeepsExtrasAndDropsLeavers) {
  auto manifest = json::Value::parse(R"({
    "zeta": true,
    "dependencies": {"com.a": {"version": "1.0.0", "note": "keep"}, "com.b": "1.0.0", "com.gone": "1.0.0"},
    "locked": {"com.a": {"version": "1.0.0", "extra": 1, "dependencies": {"com.old": "1"}}, "com.gone": {"version": "1.0.0"}}
  })");
  std::map<std::string, Candidate> selected{{"com.a", candidate("com.a", "1.1.0", {{"com.dep", "^2.0.0"}})},
                                            {"com.b", candidate("com.b", "1.2.0")},
                                            {"com.dep", candidate("com.dep", "2.1.0")}};
  // The ranges passed here become the dependencies table, and the selected candidates become the
  // locked one. So com.a keeps "note" and "extra" but swaps com.old for com.dep, the bare string
  // of com.b turns into an object, com.dep is locked without being a direct dependency, and
  // com.gone leaves both tables.
  auto built = vpm_manifest_build(manifest, {{"com.a", "1.1.0"}, {"com.b", "^1.2.0"}}, selected);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->dump(),
            R"({"dependencies":{"com.a":{"note":"keep","version":"1.1.0"},"com.b":{"version":"^1.2.0"}},)"
            R"("locked":{"com.a":{"dependencies":{"com.dep":"^2.0.0"},"extra":1,"version":"1.1.0"},)"
            R"("com.b":{"dependencies":{},"version":"1.2.0"},"com.dep":{"dependencies":{},"version":"2.1.0"}},)"
            R"("zeta":true})");
  // A default-constructed value counts as an empty manifest, but an array is an error.
  EXPECT_EQ(vpm_manifest_build(json::Value(), {}, {})->dump(), R"({"dependencies":{},"locked":{}})");
  EXPECT_FALSE(vpm_manifest_build(json::Value::array(), {}, {}).has_value());

  // Counted only when the locked text equals the candidate's version byte for byte.
  auto doc = json::Value::parse(R"({"locked":{"com.a":{"version":"1.1.0"},"com.b":{"version":1},"com.dep":"2.1.0"}})");
  // Only com.a counts: com.b has a number as its version, com.dep is a bare string instead of an
  // object with a version, and com.none is in neither the selection nor the document.
  EXPECT_EQ(locked_version_match_count({"com.a", "com.b", "com.dep", "com.none"}, selected, doc), 1u);
}

TEST(VpmManifest, GitignoreLines) {
  std::map<std::string, Candidate> selected{{"com.vrchat.worlds", candidate("com.vrchat.worlds", "1.0.0")},
                                            {"com.vrchat.avatars", candidate("com.vrchat.avatars", "1.0.0")},
                                            {"com.vrchat.core.vpm-resolver", candidate("x", "1.0.0")}};
  // The lines follow the map's key order, avatars before worlds, and the resolver package gets
  // none. In .gitignore syntax the leading slash ties a line to the folder holding the file, and
  // the trailing one limits it to directories.
  EXPECT_EQ(packages_gitignore_build(selected), "/com.vrchat.avatars/\n/com.vrchat.worlds/\n");
  EXPECT_EQ(packages_gitignore_build({}), "");
}

}  // namespace
}  // namespace quenlow
