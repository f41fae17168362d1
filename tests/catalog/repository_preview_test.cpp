/*
 * Runs repository previews against local test servers and files and compares what comes back with
 * the bytes that were served. Most tests build a preview directly from a URL, headers and HTTP
 * options, while the last sends a command by name through a runtime and reads its JSON answer. The
 * expected digests are computed with sha256_hex over the very bytes handed out, so a preview that
 * digests altered or re-encoded text fails. Package and version counts are written out by hand.
 */
#include <gtest/gtest.h>

#include "catalog/download.hpp"
#include "catalog/repository_preview.hpp"
#include "files/file_helpers.hpp"
#include "main/dispatcher.hpp"
#include "support/http_server.hpp"
#include "support/invoke.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using quenlow::test::HttpTestResponse;
using quenlow::test::HttpTestServer;

namespace {

// Two packages with three and one versions.
const std::string kListing = R"({
  "name": "Two Packages",
  "id": "test.two",
  "packages": {
    "b.one": {"versions": {"0.1.0": {"name": "b.one", "version": "0.1.0", "url": "https://x.test/b.zip"}}},
    "a.three": {"versions": {
      "1.0.0": {"name": "a.three", "version": "1.0.0", "url": "https://x.test/a1.zip"},
      "1.1.0": {"name": "a.three", "version": "1.1.0", "url": "https://x.test/a2.zip"},
      "2.0.0-beta.1": {"name": "a.three", "version": "2.0.0-beta.1", "url": "https://x.test/a3.zip"}
    }}
  }
})";

// Options for a test server whose certificate is issued by no public authority. The environment
// lookup answers nothing for any name, so variables of the machine running the tests cannot reach
// the request through it.
HttpOptions preview_trusting(const HttpTestServer& server) {
  HttpOptions options;
  options.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  options.ca_pem = server.ca_pem();
  return options;
}

}  // namespace

TEST(RepositoryPreview, CountsAndDigestsWhatWasRead) {
  HttpTestServer https(HttpTestServer::Mode::https);
  HttpTestServer http;
  https.route("/index.json", HttpTestResponse{.body = kListing});
  http.route("/index.json", HttpTestResponse{.body = kListing});
  // sha256sum of the listing bytes.
  const std::string digest = sha256_hex(kListing);
  // The expected digests below come from sha256_hex itself, so it is held to a fixed value first;
  // otherwise a wrong hash would agree with itself.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // The fragment goes in with the URL but must be gone from the reported source.
  auto secure = repository_preview_build(https.url("/index.json#top"), {}, preview_trusting(https));
  ASSERT_TRUE(secure) << secure.error().message;
  // The whole text is compared, which also pins the order of the members. The four versions are
  // one of b.one plus three of a.three, so the prerelease 2.0.0-beta.1 counts like the others.
  EXPECT_EQ(json::to_json_compact(*secure),
            R"({"name":"Two Packages","feedId":"test.two","source":")" + https.url("/index.json") +
                R"(","packageCount":2,"versionCount":4,"digest":")" + digest + R"(","insecure":false})");

  // Replaces the four letters of the scheme with capitals. The address must still be taken as
  // plain HTTP and be marked insecure.
  std::string upper = "HTTP" + http.url("/index.json").substr(4);
  auto plain = repository_preview_build(upper, {}, preview_trusting(https));
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_TRUE(plain->insecure);
  EXPECT_EQ(plain->digest, digest);

  test::TempDir dir;
  // A UTF-8 byte order mark of three bytes goes in front; it must not stop the listing from being
  // read.
  test::write_file(dir / "listing.json", "\xEF\xBB\xBF" + kListing);
  // A file URL needs no HTTP options, and a request header given with it must not make the preview
  // fail.
  auto local = repository_preview_build(url::path_to_file_url(dir / "listing.json")->href(), {{"Host", "x"}});
  ASSERT_TRUE(local) << local.error().message;
  EXPECT_FALSE(local->insecure);
  EXPECT_EQ(local->versionCount, 4u);
  EXPECT_EQ(local->digest, sha256_hex("\xEF\xBB\xBF" + kListing));  // the mark is part of the bytes read
}

TEST(RepositoryPreview, OversizedListingOverHttpAndFromAFile) {
  HttpTestServer http;
  // One byte over the limit is the smallest size that must be refused.
  http.route("/big.json", HttpTestResponse{.generated_size = kListingLimit + 1});
  AppError too_large = error_new("repository_size", "The listing exceeds the 16 MB metadata limit.");
  auto remote = repository_preview_build(http.url("/big.json"), {}, preview_trusting(http));
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error(), too_large);

  test::TempDir dir;
  // Spaces alone are no JSON document, so getting the size error here shows that the size is
  // judged before the text is parsed.
  test::write_file(dir / "big.json", std::string(kListingLimit + 1, ' '));
  auto local = repository_preview_build(url::path_to_file_url(dir / "big.json")->href(), {});
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error(), too_large);
}

TEST(RepositoryPreview, PublicListingsOverHttps) {
  auto folder = test::fixtures_dir() / "vpm";
  QUENLOW_NEED_FIXTURE(folder);
  HttpTestServer https(HttpTestServer::Mode::https);
  struct Expected {
    const char* file;
    std::uint64_t packages;
    std::uint64_t versions;
    // Null where the test does not check the name.
    const char* name;
  } expected[] = {
      {"lilxyzw.json", 11, 132, nullptr},  {"rs64.json", 9, 193, nullptr}, {"ootr.json", 17, 183, nullptr},
      {"sonic853.json", 20, 101, nullptr}, {"vrchat-curated-2022.json", 2, 4, "VRChat Curated Packages"},
  };
  for (const auto& e : expected) {
    std::string bytes = test::read_file(folder / e.file);
    // Each file is routed just before its preview, and the same bytes later give the expected
    // digest.
    https.route(std::string("/") + e.file, HttpTestResponse{.body = bytes});
    auto preview = repository_preview_build(https.url(std::string("/") + e.file), {}, preview_trusting(https));
    ASSERT_TRUE(preview) << e.file << ": " << preview.error().message;
    EXPECT_EQ(preview->packageCount, e.packages) << e.file;
    EXPECT_EQ(preview->versionCount, e.versions) << e.file;
    EXPECT_EQ(preview->digest, sha256_hex(bytes)) << e.file;
    if (e.name) {
      EXPECT_EQ(preview->name, e.name);
      EXPECT_EQ(preview->feedId, "");  // the 2022 listing has no id
    }
  }
}

TEST(RepositoryPreview, Command) {
  test::TempDir dir;
  test::write_file(dir / "listing.json", kListing);
  // The callback drops whatever the runtime passes to it; this test looks at answers only.
  auto runtime = runtime_new([](std::string_view, std::string_view) {}, {});
  auto call = [&](const std::string& args) {
    test::Answer answer = test::invoke_wait(runtime, "repository_preview", args);
    return std::pair{answer.ok, answer.json};
  };
  std::string source = url::path_to_file_url(dir / "listing.json")->href();
  auto answer = call(R"({"source":")" + source + R"(","headers":{}})");
  EXPECT_TRUE(answer.first);
  // Only the counts are matched, because the source in the answer holds the path of a temporary
  // folder that differs between runs.
  EXPECT_NE(answer.second.find(R"("packageCount":2,"versionCount":4,)"), std::string::npos) << answer.second;

  // A file URL was accepted above, but the ftp scheme is refused with an exact code and message.
  answer = call(R"({"source":"ftp://x.test/","headers":{}})");
  EXPECT_FALSE(answer.first);
  EXPECT_EQ(answer.second, R"({"code":"invalid_url","message":"Use an HTTP or HTTPS URL without embedded login credentials."})");
  answer = call(R"({"source":")" + source + R"("})");
  EXPECT_FALSE(answer.first);  // "headers" is required
}
