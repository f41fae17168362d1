/*
 * Checks how listing text is parsed and validated, and how a package's Unity requirement is read
 * and compared. Small builders produce listing text with a single deviation or a given number of
 * versions, and listing_validate returns either the feed or an error. Parse errors share one code
 * and carry a position, while rule violations found after parsing have codes of their own.
 * Manifest rules are also tried on single manifests, without a listing around them. The last test
 * runs stored listings through the same path and writes each manifest back.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "catalog/listing.hpp"
#include "support/paths.hpp"

using namespace quenlow;

namespace {

// The extra text is pasted in after the url field, so it must start with a comma. Repeating a
// field there is how tests produce duplicates. Doubled braces are literal ones for fmt.
std::string version_entry(std::string_view id, std::string_view version, std::string_view extra = "") {
  return fmt::format(R"("{1}":{{"name":"{0}","version":"{1}","url":"https://example.test/{0}-{1}.zip"{2}}})", id,
                     version, extra);
}

// Takes the inside of the packages object, such as "a":{"versions":{}}, without the surrounding
// braces.
std::string listing_of(std::string_view packages) {
  return fmt::format(R"({{"name":"Test","id":"test.listing","packages":{{{}}}}})", packages);
}

std::string one_version(std::string_view extra) {
  return listing_of(fmt::format(R"("a.b":{{"versions":{{{}}}}})", version_entry("a.b", "1.0.0", extra)));
}

// If the listing passes unexpectedly, an empty error is returned, so the caller's comparison fails
// as well. The text is cut to 200 characters because some listings are very long.
AppError listing_error(const std::string& text) {
  auto feed = listing_validate(text);
  EXPECT_FALSE(feed) << text.substr(0, 200);
  return feed ? AppError{} : feed.error();
}

// n versions of one package, each a minimal manifest.
std::string many_versions(std::size_t count) {
  std::string versions;
  // An estimate that saves regrowth. Longer entries still fit, since the string grows as needed.
  versions.reserve(count * 80);
  for (std::size_t i = 0; i < count; ++i) {
    if (i) versions += ',';
    // Splitting the index keeps every version distinct: 0 gives 1.0.0 and 1234 gives 1.1.234.
    // Repeated version keys would disturb the count.
    versions += version_entry("p", fmt::format("1.{}.{}", i / 1000, i % 1000));
  }
  return listing_of(R"("p":{"versions":{)" + versions + "}}");
}

}  // namespace

TEST(Listing, ByteOrderMarkIsDroppedAndTrailingValueRefused) {
  std::string text = one_version("");
  auto plain = listing_validate(text);
  ASSERT_TRUE(plain) << plain.error().message;
  // The three bytes are the UTF-8 byte order mark, which a strict JSON parser would refuse.
  auto marked = listing_validate("\xEF\xBB\xBF" + text);
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->packages.at("a.b").versions.size(), 1u);

  AppError trailing = listing_error(text + " {}");
  EXPECT_EQ(trailing.code, "repository_format");
  EXPECT_TRUE(trailing.message.starts_with("The repository is not a valid VPM listing: trailing characters at line 1"))
      << trailing.message;
  // Whitespace after the value is accepted, unlike a second value.
  EXPECT_TRUE(listing_validate(text + " \n\t"));
}

TEST(Listing, ShapeErrors) {
  // Columns count from 1 and point at the last character read when the error was noticed. In the
  // first row null takes columns 21 to 24, so 24 is reported. A missing field is noticed at the
  // closing brace, column 10 in the second row.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"packages":{},"id":null})", "invalid type: null, expected a string at line 1 column 24"},
      {R"({"id":"x"})", "missing field `packages` at line 1 column 10"},
      {R"({"packages":{},"packages":{}})", "duplicate field `packages` at line 1 column 25"},
      {R"({"packages":{"a":{"versions":{},"versions":{}}}})", "duplicate field `versions` at line 1 column 42"},
      {R"({"packages":{"a":[]}})", "invalid length 0, expected struct FeedVersions with 1 element at line 1 column 19"},
      {R"({"packages":{"a":5}})", "invalid type: integer `5`, expected struct FeedVersions at line 1 column 18"},
      {R"(7)", "invalid type: integer `7`, expected struct Feed at line 1 column 1"},
      {one_version(R"(,"version":"1.0.0")"), "duplicate field `version`"},
      {R"({"packages":{"a":{"versions":{"1.0.0":null}}}})", "invalid type: null, expected struct PackageManifest"},
  };
  for (const auto& c : cases) {
    AppError error = listing_error(c.text);
    EXPECT_EQ(error.code, "repository_format") << c.text;
    // Searches instead of comparing, because some rows leave out the type's details or the
    // position that follow.
    EXPECT_NE(error.message.find("The repository is not a valid VPM listing: " + c.message), std::string::npos)
        << c.text << "\n" << error.message;
  }
}

TEST(Listing, EmptyListingsPass) {
  // Only packages is required. A missing id or name reads as an empty string.
  auto feed = listing_validate(R"({"packages":{}})");
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->id, "");
  EXPECT_EQ(feed->name, "");
  EXPECT_TRUE(listing_validate(R"({"packages":{"a":{"versions":{}}}})"));
  // Array form of the listing record.
  EXPECT_TRUE(listing_validate(R"(["id","name",{}])"));
}

TEST(Listing, PackageAndVersionChecksInWalkOrder) {
  // Several rows break more than one rule and so fix the order of the checks. A.b also has a bad
  // version and no URL, but its identifier is reported. Bad also differs from its key, but the
  // manifest is validated before the two are compared. That comparison is on the exact text, so
  // 1.0.0+build does not match the key 1.0.0.
  struct Case {
    std::string text;
    std::string code;
    std::string message;
  } cases[] = {
      {listing_of(R"("A.b":{"versions":{"x":{"name":"A.b","version":"x"}}})"), "repository_package",
       "The listing contains an invalid package identifier: A.b"},
      {listing_of(R"("a.b":{"versions":{"1.0.0":{"name":"a.b","version":"1.0.0+build","url":"https://x.test/a"}}})"),
       "repository_identity", "The listing key and manifest identity disagree for a.b 1.0.0."},
      {listing_of(R"("a.b":{"versions":{"1.0.0":{"name":"Bad","version":"1.0.0","url":"https://x.test/a"}}})"),
       "package_id", "Invalid package identifier: Bad"},
      {listing_of(R"("a.b":{"versions":{"1.0.0":{"name":"a.c","version":"1.0.0","url":"https://x.test/a"}}})"),
       "repository_identity", "The listing key and manifest identity disagree for a.b 1.0.0."},
      {listing_of(R"("a.b":{"versions":{"1.0.0":{"name":"a.b","version":"1.0.0"}}})"), "package_download",
       "a.b 1.0.0 has no download URL."},
      {one_version(R"(,"url":"ftp://x.test/a")"), "repository_format", "duplicate field `url`"},
      {listing_of(R"("a.b":{"versions":{"1.0.0":{"name":"a.b","version":"1.0.0","url":"ftp://x.test/a"}}})"),
       "invalid_url", "Use an HTTP or HTTPS URL without embedded login credentials."},
      {listing_of(R"("a.b":{"versions":{"1.0.0":{"name":"a.b","version":"1.0.0","url":"a.zip"}}})"), "invalid_url",
       "Enter a complete http:// or https:// URL."},
      // The second package in byte order fails although it is written first.
      {listing_of(R"("b":{"versions":{"1":{"name":"B","version":"1"}}},"a":{"versions":{)" + version_entry("a", "x") + "}}"),
       "package_version", "a has an invalid version: x"},
  };
  for (const auto& c : cases) {
    AppError error = listing_error(c.text);
    EXPECT_EQ(error.code, c.code) << c.text;
    // Parse errors have an introduction and a position around the message, so they are searched.
    // The other messages are compared whole.
    if (c.code == "repository_format")
      EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    else
      EXPECT_EQ(error.message, c.message) << c.text;
  }
}

TEST(Listing, VersionLimitCountsOverAllPackages) {
  // The maximum itself is allowed. One version more is refused with a size error and not a format
  // error.
  auto exact = listing_validate(many_versions(kListingVersionsMax));
  ASSERT_TRUE(exact) << exact.error().message;
  AppError over = listing_error(many_versions(kListingVersionsMax + 1));
  EXPECT_EQ(over, error_new("repository_size", "This listing contains too many versions."));
}

TEST(Listing, ManifestChecks) {
  // Parsing must succeed for every text used here, since these rules are applied afterwards to a
  // manifest that is already well formed. As above, the extra fields start with a comma.
  auto check = [](std::string_view extra, std::string_view name = "a.b") {
    std::string text = fmt::format(R"({{"name":"{}","version":"1.0.0"{}}})", name, extra);
    auto manifest = package_manifest_deserialize_text(text);
    EXPECT_TRUE(manifest) << text;
    return package_manifest_validate(*manifest);
  };
  auto fails = [&](std::string_view extra, std::string_view code, std::string_view message, std::string_view name = "a.b") {
    auto result = check(extra, name);
    // Inside a lambda this returns from the lambda only, so the remaining cases still run.
    ASSERT_FALSE(result) << extra;
    EXPECT_EQ(result.error().code, code) << extra;
    EXPECT_EQ(result.error().message, message) << extra;
  };
  EXPECT_TRUE(check(""));
  // Upper-case hexadecimal digits are accepted in a checksum.
  EXPECT_TRUE(check(R"(,"zipSHA256":")" + std::string(64, 'A') + "\""));
  // Only vpmDependencies is checked. The entry under dependencies has neither a valid name nor a
  // valid range and still passes.
  EXPECT_TRUE(check(R"(,"dependencies":{"Not Valid":"???"},"vpmDependencies":{"c.d":">=1.0.0 <2"})"));
  EXPECT_TRUE(check(R"(,"unity":"2022.3","unityRelease":"22f1")"));

  fails("", "package_id", "Invalid package identifier: a..b", "a..b");
  {
    // The helper fixes the version at 1.0.0, so this manifest is written out. 1.0 fails because
    // the third number is missing.
    auto manifest = package_manifest_deserialize_text(R"({"name":"a.b","version":"1.0"})");
    auto result = package_manifest_validate(*manifest);
    EXPECT_EQ(result.error(), error_new("package_version", "a.b has an invalid version: 1.0"));
  }
  fails(R"(,"vpmDependencies":{"c.d":"not a range"})", "package_dependency", "a.b has an invalid dependency: c.d not a range");
  fails(R"(,"vpmDependencies":{"C":"1.0.0"})", "package_dependency", "a.b has an invalid dependency: C 1.0.0");
  // The package's own name stands first, yet the bad identifier is reported, so the identifiers of
  // the whole list are checked before self-replacement.
  fails(R"(,"legacyPackages":["a.b","Bad"])", "legacy_package", "Invalid legacy package identifier.");
  fails(R"(,"legacyPackages":["old","a.b"])", "legacy_package", "A package cannot replace itself.");
  // Zero digits are included because an empty checksum is an error and does not count as an absent
  // one.
  for (std::size_t digits : {0u, 63u, 65u})
    fails(R"(,"zipSHA256":")" + std::string(digits, 'a') + "\"", "package_hash", "a.b has an invalid SHA-256 checksum.");
  // The length is right here, so only the g can cause the refusal.
  fails(R"(,"zipSHA256":")" + std::string(63, 'a') + "g\"", "package_hash", "a.b has an invalid SHA-256 checksum.");
  // The field must hold exactly two numbers: one, three or a negative second one are all refused.
  fails(R"(,"unity":"2022")", "package_unity", "Unsupported minimum Unity version: 2022");
  fails(R"(,"unity":"2022.3.1")", "package_unity", "Unsupported minimum Unity version: 2022.3.1");
  fails(R"(,"unity":"2022.-3")", "package_unity", "Unsupported minimum Unity version: 2022.-3");
  fails(R"(,"unity":"2022.3","unityRelease":"x")", "package_unity", "Unsupported minimum Unity version: 2022.3.x");
  // An empty release is not treated as missing. It is joined on after a dot, which leaves the
  // message ending in 2022.3 and a dot.
  fails(R"(,"unity":"2022.3","unityRelease":"")", "package_unity", "Unsupported minimum Unity version: 2022.3.");
}

TEST(Listing, UnityRequirement) {
  // A leading plus sign is accepted. Without a release the requirement is filled up to the first
  // final build, 0f0.
  auto parsed = package_unity_parse("+2022.3", std::nullopt);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(unity_version_text(*parsed), "2022.3.0f0");

  PackageManifest manifest;
  manifest.unity = "2022.3";
  auto target = [](const char* text) { return *unity_version_parse(text); };
  // 2022.3 means at least 2022.3.0f0. A beta of that version is below it and a patch build above
  // it, while 2023.1.0a1 passes because the year decides before the release type.
  EXPECT_TRUE(package_unity_supports(manifest, target("2022.3.0f0")));
  EXPECT_FALSE(package_unity_supports(manifest, target("2022.3.0b5")));
  EXPECT_TRUE(package_unity_supports(manifest, target("2022.3.0p1")));
  EXPECT_FALSE(package_unity_supports(manifest, target("2021.3.40f1")));
  EXPECT_TRUE(package_unity_supports(manifest, target("2023.1.0a1")));
  // The minimum is now 2022.3.9f2. 9f1 falls short by its last number, and 10f1 passes because 10
  // and 9 compare as numbers and not as text.
  manifest.unityRelease = "9f2";
  EXPECT_FALSE(package_unity_supports(manifest, target("2022.3.9f1")));
  EXPECT_TRUE(package_unity_supports(manifest, target("2022.3.10f1")));
  manifest.unity = "2022";
  // A requirement that cannot be parsed is met by no editor, not even by one with very high
  // numbers.
  EXPECT_FALSE(package_unity_supports(manifest, target("9999.9.9f9")));
  manifest.unity.reset();
  // The release is still set from above, but without a unity value there is no requirement and any
  // editor will do.
  EXPECT_TRUE(package_unity_supports(manifest, target("5.6.0f1")));
}

TEST(Listing, PublicListingsReadWithTheirCounts) {
  struct Expected {
    const char* file;
    std::size_t packages;
    std::size_t versions;
  } expected[] = {
      {"lilxyzw.json", 11, 132},  {"rs64.json", 9, 193}, {"ootr.json", 17, 183},
      {"sonic853.json", 20, 101}, {"vrchat-curated-2022.json", 2, 4},
  };
  auto folder = test::fixtures_dir() / "vpm";
  QUENLOW_NEED_FIXTURE(folder);
  for (const auto& e : expected) {
    std::string bytes = test::read_file(folder / e.file);
    auto feed = listing_validate(bytes);
    // The first listing that fails ends the whole test, since its feed cannot be read.
    ASSERT_TRUE(feed) << e.file << ": " << feed.error().code << " " << feed.error().message;
    std::size_t versions = 0;
    for (const auto& [id, package] : feed->packages) versions += package.versions.size();
    EXPECT_EQ(feed->packages.size(), e.packages) << e.file;
    EXPECT_EQ(versions, e.versions) << e.file;

    // Every version written back and read again states the same manifest.
    for (const auto& [id, package] : feed->packages) {
      for (const auto& [version, manifest] : package.versions) {
        std::string text = package_manifest_serialize_compact(manifest);
        auto again = package_manifest_deserialize_text(text);
        ASSERT_TRUE(again) << text;
        // Compares the second writing with the first and not with the file's own bytes, so spacing
        // and field order in the stored listing do not matter.
        EXPECT_EQ(package_manifest_serialize_compact(*again), text);
      }
    }
  }
}
