/*
 * Checks that a package manifest survives reading and writing in several JSON forms. Text or an
 * already parsed generic value goes into a reader, and the result comes out as compact text, a
 * generic value, indented text or part of a candidate. Two helpers cover the text route, one for
 * accepted and one for refused input. Members the manifest type does not name travel along in
 * json_extra, and several tests check where they end up.
 */
#include <gtest/gtest.h>

#include "catalog/package_manifest.hpp"

using namespace quenlow;

namespace {

// A failed EXPECT does not end the function, so the result is tested again before it is
// dereferenced, and a refused text comes back as an empty string.
std::string round_trip(std::string_view text) {
  auto manifest = package_manifest_deserialize_text(text);
  EXPECT_TRUE(manifest) << manifest.error().message;
  return manifest ? package_manifest_serialize_compact(*manifest) : "";
}

std::string read_error(std::string_view text) {
  auto manifest = package_manifest_deserialize_text(text);
  EXPECT_FALSE(manifest);
  return manifest ? "" : manifest.error().message;
}

}  // namespace

// The input has version first and the output name first, as the writer's order is fixed. Absent
// members appear as empty strings, null, empty objects or an empty array, according to their type.
TEST(PackageManifest, MinimalManifestWritesEveryNamedMember) {
  EXPECT_EQ(round_trip(R"({"version":"1.0.0","name":"a.b"})"),
            R"({"name":"a.b","version":"1.0.0","displayName":"","description":"","unity":null,"unityRelease":null,)"
            R"("url":null,"vpmDependencies":{},"dependencies":{},"legacyFolders":{},"legacyFiles":{},)"
            R"("legacyPackages":[],"zipSHA256":null,"changelogUrl":null})");
}

// Capitals sort before small letters in byte order, hence Alpha, ZipSHA256, author, zeta. The
// repeated zeta keeps 2, nested objects are sorted as well, and legacyPackages keeps its
// duplicate.
TEST(PackageManifest, KeptMembersFollowInByteOrder) {
  // Keys differing from a named one only in case are kept members.
  std::string out = round_trip(
      R"({"zeta":1,"name":"a","author":{"z":1,"a":[true,null]},"version":"x","ZipSHA256":"ab","Alpha":"A","zeta":2,)"
      R"("unity":null,"legacyFolders":{"Assets\\B":null,"Assets\\A":{"y":1,"x":2}},"legacyPackages":["p","p"]})");
  EXPECT_EQ(out,
            R"({"name":"a","version":"x","displayName":"","description":"","unity":null,"unityRelease":null,"url":null,)"
            R"("vpmDependencies":{},"dependencies":{},"legacyFolders":{"Assets\\A":{"x":2,"y":1},"Assets\\B":null},)"
            R"("legacyFiles":{},"legacyPackages":["p","p"],"zipSHA256":null,"changelogUrl":null,)"
            R"("Alpha":"A","ZipSHA256":"ab","author":{"a":[true,null],"z":1},"zeta":2})");
}

// Columns count from 1 and point at the last character read: for the repeated version, column 35
// is the closing quote of the second key. With name given as 5 and then as "a", the type error at
// column 9 comes before the repeat is reached.
TEST(PackageManifest, ReadErrorsNameTheFirstOffendingMember) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({})", "missing field `name` at line 1 column 2"},
      {R"({"version":"1"})", "missing field `name` at line 1 column 15"},
      {R"({"name":"a"})", "missing field `version` at line 1 column 12"},
      {R"({"name":"a","version":"1","displayName":null})", "invalid type: null, expected a string at line 1 column 44"},
      {R"({"name":"a","version":"1","vpmDependencies":null})", "invalid type: null, expected a map at line 1 column 48"},
      {R"({"name":"a","version":"1","vpmDependencies":{"b":5}})", "invalid type: integer `5`, expected a string at line 1 column 50"},
      {R"({"name":"a","version":"1","legacyPackages":"b"})", "invalid type: string \"b\", expected a sequence at line 1 column 46"},
      {R"({"name":"a","version":"1","version":"2"})", "duplicate field `version` at line 1 column 35"},
      {R"({"name":5,"name":"a"})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"([ "a", "1" ])", "invalid type: sequence, expected struct PackageManifest at line 1 column 1"},
      {R"("a")", "invalid type: string \"a\", expected struct PackageManifest at line 1 column 3"},
      {R"(null)", "invalid type: null, expected struct PackageManifest at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
}

TEST(PackageManifest, RepeatedOtherKeyHoldsItsLastValue) {
  auto manifest = package_manifest_deserialize_text(R"({"name":"a","version":"1","x":1,"x":[2]})");
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->json_extra.size(), 1u);
  EXPECT_EQ(manifest->json_extra.at("x").dump(), "[2]");
}

TEST(PackageManifest, GenericValueReaderTakesTheLastOfARepeatedKey) {
  // A package.json parsed into a generic value holds each key once.
  json::Value value = json::Value::parse(R"({"name":"a","version":"1","version":"2","unity":"2022.3"})");
  auto manifest = package_manifest_deserialize(value);
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->version, "2");
  EXPECT_EQ(manifest->unity, "2022.3");

  auto refused = package_manifest_deserialize(json::Value::array({"a", "1"}));
  ASSERT_FALSE(refused);
  // A generic value carries no text positions, so the message ends without a line and column.
  EXPECT_EQ(refused.error().message, "invalid type: sequence, expected struct PackageManifest");
}

TEST(PackageManifest, WritersAgree) {
  auto manifest = package_manifest_deserialize_text(R"({"name":"a","version":"1","b":{"d":1,"c":2},"url":"https://x/"})");
  ASSERT_TRUE(manifest);

  // The generic value lists named and kept members together in byte order.
  json::Value value = package_manifest_serialize_value(*manifest);
  EXPECT_EQ(json::value_compact(value).substr(0, 40), R"({"b":{"c":2,"d":1},"changelogUrl":null,")");
  // The generic value has lost the named-first order, so equal compact texts show that the writer
  // restores it.
  auto again = package_manifest_deserialize(value);
  ASSERT_TRUE(again);
  EXPECT_EQ(package_manifest_serialize_compact(*again), package_manifest_serialize_compact(*manifest));

  json::Writer pretty(true);
  pretty.begin_object();
  pretty.key("manifest");
  // Writing into an object already open shows that the indentation carries on from the outer
  // level: the manifest's members stand four spaces in.
  package_manifest_serialize_pretty(pretty, *manifest);
  pretty.end_object();
  EXPECT_NE(pretty.text().find("{\n  \"manifest\": {\n    \"name\": \"a\",\n    \"version\": \"1\","), std::string::npos)
      << pretty.text();

  Candidate candidate{.manifest = *manifest, .repositoryId = std::nullopt, .sourceName = "Local", .localPath = "/p"};
  std::string compact = candidate_serialize_compact(candidate);
  EXPECT_TRUE(compact.starts_with(R"({"manifest":{"name":"a","version":"1",)")) << compact;
  // The kept member b is written inside the manifest object, after its named members, and not
  // beside repositoryId.
  EXPECT_TRUE(compact.ends_with(R"("b":{"c":2,"d":1}},"repositoryId":null,"sourceName":"Local","localPath":"/p"})")) << compact;
}
