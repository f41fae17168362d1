// Adding, refreshing, switching and removing repositories, and the built-in
// ones' first fetch.
#include <gtest/gtest.h>

#include "catalog/download.hpp"
#include "catalog/listing_cache.hpp"
#include "catalog/repository_add.hpp"
#include "catalog/repository_configure.hpp"
#include "catalog/repository_preview.hpp"
#include "files/file_helpers.hpp"
#include "catalog/repository_refresh.hpp"
#include "catalog/repository_sync.hpp"
#include "core/url/url.hpp"
#include "sources/default_repositories.hpp"
#include "support/app_error.hpp"
#include "support/http_server.hpp"
#include "support/invoke.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using quenlow::test::HttpTestResponse;
using quenlow::test::HttpTestServer;

namespace {

// Builds a listing with one package in one version, splicing the texts in unescaped. The tests
// pass an empty id for a source without a feed identifier.
std::string listing_text(const std::string& id, const std::string& name, const std::string& package = "com.x.tool",
                         const std::string& version = "1.0.0") {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","packages":{")" + package + R"(":{"versions":{")" + version +
         R"(":{"name":")" + package + R"(","version":")" + version + R"(","url":"https://x.test/p.zip"}}}}})";
}

// Answers that no environment variable is set, so proxy settings of the machine running the tests
// cannot divert requests meant for the local server.
HttpOptions no_proxy() {
  HttpOptions options;
  options.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  return options;
}

// The aliases below give this fixture further suite names without another class. Members are built
// in order, so dir exists before the store is opened in it.
struct Fixture : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<Store> store = store_open(dir.path() / "data").value();
  HttpTestServer server;

  Library library() { return library_load(*store).value(); }
  std::filesystem::path cache(const std::string& id) { return repository_cache_path(*store, id).value(); }
  // The folder may not exist before a listing has been cached, so that case counts as no files,
  // which lets a test show that a refused add wrote nothing.
  std::vector<std::string> cache_names() {
    auto folder = repository_cache_folder(*store);
    return std::filesystem::exists(folder) ? test::names_in(folder) : std::vector<std::string>{};
  }
  // Serves the listing and adds it with the digest its preview shows.
  std::string add(const std::string& path, const std::string& body, HeaderMap headers = {},
                  std::optional<std::string> name = std::nullopt) {
    server.route(path, HttpTestResponse{.body = body});
    auto preview = repository_preview_build(server.url(path), {}, no_proxy());
    EXPECT_TRUE(preview) << preview.error().message;
    // The add expects the preview's digest, so both reads must see the same body. A failed add is
    // recorded and returns an empty id, since ASSERT cannot be used in a function that returns a
    // value.
    auto id = repository_add_reviewed(*store, server.url(path), headers, preview->digest, name, true, no_proxy());
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or("");
  }
};

using RepositoryAdd = Fixture;
using RepositoryRefresh = Fixture;
using RepositoryConfigure = Fixture;

}  // namespace

TEST_F(RepositoryAdd, StoresTheBytesReadAndRefusesASecondCopy) {
  // The byte-order mark and the final newline would be lost if the listing were parsed and written
  // again, so finding them in the cache shows that the raw bytes were kept.
  const std::string body = "\xEF\xBB\xBF" + listing_text("feed.one", "Feed One") + "\n";
  std::string id = add("/one.json", body);
  Library stored = library();
  ASSERT_EQ(stored.repositories.size(), 1u);
  const Repository& repository = stored.repositories[0];
  EXPECT_EQ(repository.id, id);
  EXPECT_EQ(repository.name, "Feed One");
  EXPECT_EQ(repository.url, server.url("/one.json"));
  EXPECT_EQ(repository.feedId, "feed.one");
  EXPECT_TRUE(repository.lastFetchedAt);
  EXPECT_EQ(test::read_file(cache(id)), body);
  ASSERT_FALSE(stored.activity.empty());
  EXPECT_EQ(stored.activity[0].kind, "repository-add");
  EXPECT_EQ(stored.activity[0].message, "Added a package source to your catalog.");

  // The same address with another fragment and scheme case is the same source.
  std::string again = "HTTP" + server.url("/one.json#top").substr(4);
  // The digest is right and the feed identifier matches too, so the wording tells which check
  // refused: the address one, which comes before the one for feed identifiers.
  EXPECT_APP_ERROR(repository_add_reviewed(*store, again, {}, sha256_hex(body), std::nullopt, true, no_proxy()),
                   "repository_duplicate", "That repository is already in your catalog.");
  EXPECT_EQ(cache_names(), std::vector<std::string>{id + ".json"});
  EXPECT_EQ(library().revision, stored.revision);
}

TEST_F(RepositoryAdd, DigestMustMatchExactly) {
  const std::string body = listing_text("feed.one", "Feed One");
  server.route("/one.json", HttpTestResponse{.body = body});
  std::string digest = sha256_hex(body);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Three near misses: the right digest in capitals, with a space in front, and the digest of the
  // body plus a newline. The comparison neither folds case nor trims.
  for (const std::string& wrong : {upper, " " + digest, sha256_hex(body + "\n")}) {
    EXPECT_APP_ERROR(repository_add_reviewed(*store, server.url("/one.json"), {}, wrong, std::nullopt, true, no_proxy()),
                     "repository_changed", "The listing changed after your preview. Review it again.");
  }
  EXPECT_TRUE(cache_names().empty());
  EXPECT_TRUE(library().repositories.empty());
}

TEST_F(RepositoryAdd, SameFeedUnderAnotherAddress) {
  std::string first = add("/a.json", listing_text("feed.same", "A"));
  // Stored feedId decides first.
  server.route("/b.json", HttpTestResponse{.body = listing_text("feed.same", "B")});
  // The address is new this time, so the feed identifier alone causes the refusal.
  EXPECT_APP_ERROR(repository_add_reviewed(*store, server.url("/b.json"), {}, sha256_hex(listing_text("feed.same", "B")),
                                           std::nullopt, true, no_proxy()),
                   "repository_duplicate", "A repository with this feed identifier is already in your catalog.");

  // Without a stored feedId the cached listing is read, a byte-order mark
  // before it included.
  ASSERT_TRUE(library_update(*store, [](Library& l) -> Result<void> {
    // Clearing the stored identifier forces the add to look into the cached listing, which answers
    // with a slightly different message: "the same feed identifier" in place of "this feed
    // identifier".
    l.repositories[0].feedId.reset();
    return ok();
  }));
  test::write_file(cache(first), "\xEF\xBB\xBF" + listing_text("feed.same", "A"));
  EXPECT_APP_ERROR(repository_add_reviewed(*store, server.url("/b.json"), {}, sha256_hex(listing_text("feed.same", "B")),
                                           std::nullopt, true, no_proxy()),
                   "repository_duplicate", "A repository with the same feed identifier is already in your catalog.");
  EXPECT_EQ(cache_names(), std::vector<std::string>{first + ".json"});

  // Listings without an id never collide.
  add("/c.json", listing_text("", "C"));
  std::string fourth = add("/d.json", listing_text("", "D"));
  // An empty identifier is stored as none. Were it kept as text, C and D would share it and the
  // second add could be refused.
  EXPECT_FALSE(library().repositories.back().feedId);
  EXPECT_EQ(library().repositories.back().id, fourth);
}

// The given name wins once trimmed, then the listing's name, which keeps its outer spaces, then
// the address. A name of nothing but blanks counts as absent, and U+3000, the ideographic space,
// is such a blank.
TEST_F(RepositoryAdd, NameRule) {
  struct Case {
    std::optional<std::string> given;
    std::string listing_name;
    std::string want;  // "<url>" for the address
  } cases[] = {
      {"  Mine \t", "Listing", "Mine"},
      {"   ", "Listing", "Listing"},
      {std::nullopt, " Spaced ", " Spaced "},
      {"\u3000", " ", "<url>"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case needs an address of its own and an empty feed identifier, or the second add would
    // be refused as a duplicate.
    std::string path = "/n" + std::to_string(n++) + ".json";
    add(path, listing_text("", c.listing_name), {}, c.given);
    EXPECT_EQ(library().repositories.back().name, c.want == "<url>" ? server.url(path) : c.want);
  }
}

TEST_F(RepositoryAdd, HeadersTravelOnlyOverHttps) {
  const std::string body = listing_text("feed.one", "Feed One");
  server.route("/one.json", HttpTestResponse{.body = body});
  const std::string message =
      "Request headers are sent only over HTTPS. Use an https:// address for this source, or remove its request headers.";
  EXPECT_APP_ERROR(repository_preview_build(server.url("/one.json"), {{"Authorization", "Bearer t"}}, no_proxy()),
                   "repository_headers_insecure", message);
  EXPECT_APP_ERROR(repository_add_reviewed(*store, server.url("/one.json"), {{"Authorization", "Bearer t"}},
                                           sha256_hex(body), std::nullopt, true, no_proxy()),
                   "repository_headers_insecure", message);
  // Both calls were refused before anything was sent, so no request carrying the token reached the
  // server.
  EXPECT_TRUE(server.requests().empty());

  HttpTestServer https(HttpTestServer::Mode::https);
  https.route("/one.json", HttpTestServer::echo_headers);
  HttpOptions trusting = no_proxy();
  // The test server's certificate has to be trusted explicitly, or the connection would fail
  // before the header could be seen.
  trusting.ca_pem = https.ca_pem();
  std::string address = https.url("/one.json");
  auto preview = repository_preview_build(address, {{"X-Token", "t"}}, trusting);
  EXPECT_FALSE(preview);  // the echo is no listing, but the request went out
  ASSERT_EQ(https.requests().size(), 1u);
  EXPECT_EQ(https.requests()[0].header("x-token"), "t");
}

TEST_F(RepositoryAdd, CommandAnswersTheId) {
  const std::string body = listing_text("feed.cmd", "Cmd");
  test::write_file(dir / "listing.json", body);
  std::string source = url::path_to_file_url(dir / "listing.json")->href();
  ::setenv("QUENLOW_HOME", (dir.path() / "home").c_str(), 1);
  // QUENLOW_HOME has to be set before this call, so that the runtime keeps its data in the test's
  // folder, where the check further down opens it again.
  auto runtime = runtime_new({}, {});
  auto answer = test::invoke_wait(runtime, "repository_add",
                                  R"({"source":")" + source + R"(","headers":{},"expectedDigest":")" + sha256_hex(body) + R"("})");
  ASSERT_TRUE(answer.ok) << answer.json;
  ASSERT_EQ(answer.json.size(), 38u);  // a quoted identifier
  auto home = store_open(dir.path() / "home").value();
  // The identifier is 36 characters long between its two quotes, hence 38 above and the cut from 1
  // here.
  EXPECT_EQ(test::read_file(repository_cache_path(*home, answer.json.substr(1, 36)).value()), body);
  answer = test::invoke_wait(runtime, "repository_add",
                             R"({"source":")" + source + R"(","headers":{},"expectedDigest":")" + sha256_hex(body) + R"("})");
  EXPECT_EQ(answer.json, R"({"code":"repository_duplicate","message":"That repository is already in your catalog."})");
  ::unsetenv("QUENLOW_HOME");
}

TEST_F(RepositoryRefresh, ReplacesCacheAndRecord) {
  // Added without a feed identifier, so the refresh below may take on feed.r. Once one is stored,
  // a different one is refused, as the next test shows.
  std::string id = add("/r.json", listing_text("", "R"));
  ASSERT_TRUE(library_update(*store, [](Library& l) -> Result<void> {
    l.repositories[0].enabled = false;  // disabled repositories refresh too
    return ok();
  }));
  const std::string newer = listing_text("feed.r", "R", "com.x.tool", "2.0.0");
  server.route("/r.json", HttpTestResponse{.body = newer});
  Library before = library();
  ASSERT_TRUE(repository_listing_refresh(*store, id, no_proxy()));
  Library after = library();
  // The refresh is one library update, and unlike an add it leaves no activity entry.
  EXPECT_EQ(after.revision, before.revision + 1);
  EXPECT_EQ(after.repositories[0].feedId, "feed.r");
  EXPECT_EQ(after.activity.size(), before.activity.size());
  EXPECT_EQ(test::read_file(cache(id)), newer);
  EXPECT_EQ(cache_names(), std::vector<std::string>{id + ".json"});
}

TEST_F(RepositoryRefresh, FailuresLeaveCacheAndRecord) {
  const std::string first = listing_text("feed.r", "R");
  std::string id = add("/r.json", first);
  Library before = library();

  EXPECT_APP_ERROR(repository_listing_refresh(*store, "no-such-id", no_proxy()), "repository_missing",
                   "That repository was removed.");
  // A listing that lost its identifier is refused like one with another: once feed.r is stored,
  // only feed.r will do.
  for (const std::string& other : {listing_text("feed.other", "R"), listing_text("", "R")}) {
    server.route("/r.json", HttpTestResponse{.body = other});
    EXPECT_APP_ERROR(repository_listing_refresh(*store, id, no_proxy()), "repository_identity",
                     "This source now identifies itself as a different feed. Review it as a new source.");
  }

  // Headers given to the source while its listing downloads.
  server.route("/r.json", [&](const test::HttpTestRequest&) {
    // The handler runs while the refresh waits for its answer, so this change lands after the
    // refresh has read the record and before it would write it back.
    EXPECT_TRUE(library_update(*store, [](Library& l) -> Result<void> {
      l.repositories[0].headers = {{"X-New", "1"}};
      return ok();
    }));
    // The identifier is still feed.r, so the identity check passes and the refusal below can only
    // stem from the changed headers.
    return HttpTestResponse{.body = listing_text("feed.r", "R", "com.x.tool", "3.0.0")};
  });
  EXPECT_APP_ERROR(repository_listing_refresh(*store, id, no_proxy()), "repository_changed",
                   "This source\u2019s configuration changed while refreshing. Refresh again.");
  // Now the stored source sends headers over plain HTTP.
  EXPECT_EQ(repository_listing_refresh(*store, id, no_proxy()).error().code, "repository_headers_insecure");

  Library after = library();
  EXPECT_EQ(after.repositories[0].lastFetchedAt, before.repositories[0].lastFetchedAt);
  EXPECT_EQ(after.repositories[0].feedId, "feed.r");
  EXPECT_EQ(test::read_file(cache(id)), first);
  EXPECT_EQ(cache_names(), std::vector<std::string>{id + ".json"});
}

TEST_F(RepositoryRefresh, LocalListingOverTheLimit) {
  test::write_file(dir / "local.json", listing_text("feed.l", "L"));
  std::string source = url::path_to_file_url(dir / "local.json")->href();
  std::string id = repository_add_reviewed(*store, source, {}, sha256_hex(listing_text("feed.l", "L")), std::nullopt,
                                           true, no_proxy())
                       .value();
  // One byte past the limit is the smallest size that must be refused. The added bytes are zeros
  // and no valid JSON, so the code returned shows that size is judged before content.
  std::filesystem::resize_file(dir / "local.json", kListingLimit + 1);
  EXPECT_EQ(repository_listing_refresh(*store, id, no_proxy()).error().code, "repository_size");
  EXPECT_EQ(test::read_file(cache(id)), listing_text("feed.l", "L"));
}

TEST_F(RepositoryConfigure, EnableRemoveAndStrayIds) {
  std::string id = add("/c.json", listing_text("feed.c", "C"));
  std::string other = add("/d.json", listing_text("feed.d", "D"));
  Library before = library();

  ASSERT_TRUE(repository_enabled_set(*store, id, false));
  Library after = library();
  EXPECT_EQ(after.revision, before.revision + 1);
  EXPECT_FALSE(after.repositories[0].enabled);
  EXPECT_EQ(after.repositories[0].lastFetchedAt, before.repositories[0].lastFetchedAt);
  EXPECT_TRUE(std::filesystem::exists(cache(id)));
  EXPECT_APP_ERROR(repository_enabled_set(*store, "gone", true), "repository_missing", "That repository was removed.");
  EXPECT_EQ(library().revision, after.revision);

  // An id that is in no record deletes nothing, even when a file has its name.
  test::write_file(cache("stray"), "{}");
  // Unlike repository_enabled_set, a deletion with an unknown id succeeds and still raises the
  // revision. The file is spared because deletion goes by the records, not by file names.
  ASSERT_TRUE(repository_delete(*store, "stray"));
  EXPECT_TRUE(std::filesystem::exists(cache("stray")));
  EXPECT_EQ(library().revision, after.revision + 1);

  ASSERT_TRUE(repository_delete(*store, id));
  Library removed = library();
  ASSERT_EQ(removed.repositories.size(), 1u);
  EXPECT_EQ(removed.repositories[0].id, other);
  EXPECT_FALSE(std::filesystem::exists(cache(id)));
  // Like a refresh, a removal adds no activity entry.
  EXPECT_EQ(removed.activity.size(), before.activity.size());

  // A missing cache file does not fail a removal.
  std::filesystem::remove(cache(other));
  ASSERT_TRUE(repository_delete(*store, other));
  EXPECT_TRUE(library().repositories.empty());
}

TEST(RepositoryCachePath, OnlyPlainNames) {
  test::TempDir dir;
  Store store(dir.path());
  EXPECT_EQ(repository_cache_path(store, "0f8fad5b-d9cb-469f-a165-70867728950e").value(),
            dir.path() / "repository-cache" / "0f8fad5b-d9cb-469f-a165-70867728950e.json");
  // The id becomes a file name, so path separators, dot names, a leading dot, an empty text and an
  // embedded null are refused. The explicit length 3 is needed because a plain literal would end
  // at the null and test just "a".
  for (std::string_view bad : std::initializer_list<std::string_view>{"", ".", "..", "../x", "a/b", "a\\b", ".hidden", std::string_view("a\0b", 3)})
    EXPECT_EQ(repository_cache_path(store, bad).error().code, "repository_id") << bad;
}

TEST_F(Fixture, SyncFetchesBuiltinsWithoutCache) {
  server.route("/official", HttpTestResponse{.body = listing_text("", "Official")});
  // The failing source is reported as a warning and does not fail the sync; the other one is still
  // counted as updated.
  server.route("/curated", HttpTestResponse{.status = 503});
  // The override stays in force for both syncs below, so the second one would meet the 503 again
  // if it tried.
  builtin_addresses_override(server.url("/official?download"), server.url("/curated?download"));
  auto first = repository_defaults_sync(*store, no_proxy());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(json::to_json_compact(*first), R"({"updated":1,"warnings":["VRChat Curated: The server at 127.0.0.1 returned HTTP 503."]})");
  Library stored = library();
  ASSERT_EQ(stored.repositories.size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(cache(stored.repositories[0].id)));

  // A disabled or already cached built-in is left alone.
  ASSERT_TRUE(repository_enabled_set(*store, stored.repositories[1].id, false));
  // The first source now has a cache file and the second, which has none, is disabled. That leaves
  // nothing to fetch: no update and, despite the 503 route, no warning.
  EXPECT_EQ(json::to_json_compact(repository_defaults_sync(*store, no_proxy()).value()), R"({"updated":0,"warnings":[]})");
  builtin_addresses_override("", "");
}
