// Adding a source from a spec, renaming it with new headers, and arranging
// the order of the repositories.
#include <gtest/gtest.h>

#include "catalog/repository_add.hpp"
#include "catalog/repository_preview.hpp"
#include "sources/source_edit.hpp"
#include "support/app_error.hpp"
#include "support/http_server.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using quenlow::test::HttpTestResponse;
using quenlow::test::HttpTestServer;

namespace {

// Answers every environment lookup with nothing, so a proxy variable set on the machine running
// the tests can't divert requests meant for the local server.
HttpOptions no_proxy() {
  HttpOptions options;
  options.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  return options;
}

// Derives each field from the id, so a test can rebuild a record and compare it whole. The fetch
// time is filled in so that clearing it can be seen.
Repository stored(const std::string& id, HeaderMap headers = {}) {
  return Repository{.id = id, .name = "Name " + id, .url = "https://x.test/" + id + ".json", .enabled = true,
                    .headers = std::move(headers), .lastFetchedAt = "2026-01-01T00:00:00Z", .feedId = "feed." + id};
}

// The folder is declared before the store because the store opens inside it. Members are destroyed
// in reverse order, so the fixture also lets go of the store before the folder.
struct Sources : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<Store> store = store_open(dir.path() / "data").value();

  Library library() { return library_load(*store).value(); }
  // Replaces the whole repository list, so a test can seed again to start afresh. A failed
  // assertion in here leaves only this helper, not the test that called it.
  void seed(std::vector<Repository> repositories) {
    ASSERT_TRUE(library_update(*store, [&](Library& l) -> Result<void> {
      l.repositories = repositories;
      return ok();
    }));
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& r : library().repositories) out.push_back(r.id);
    return out;
  }
};

}  // namespace

TEST_F(Sources, AddTakesTheTrimmedLabelAndEnabledFlagAndChecksTheLabelFirst) {
  HttpTestServer server;
  server.route("/l.json", HttpTestResponse{.body = R"({"id":"feed.l","name":"Listing","packages":{}})"});
  std::string url = server.url("/l.json");
  auto preview = repository_preview_build(url, {}, no_proxy()).value();

  // Refused before the listing is read: the server sees no request for it.
  std::size_t before = server.requests().size();
  EXPECT_APP_ERROR(source_spec_add(*store, SourceSpec{.url = url, .name = std::string(121, 'x')}, preview.digest, no_proxy()),
                   "source_name", "Source labels can contain at most 120 characters.");
  // Building the preview has already reached the server, so the count is compared with the earlier
  // one and not with zero.
  EXPECT_EQ(server.requests().size(), before);

  std::string upper = preview.digest;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The digest is compared as exact text: the same digest in upper case counts as a changed
  // listing.
  auto mismatch = source_spec_add(*store, SourceSpec{.url = url}, upper, no_proxy());
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().code, "repository_changed");

  std::string id =
      source_spec_add(*store, SourceSpec{.url = url, .name = "  My Repo  ", .enabled = false}, preview.digest, no_proxy()).value();
  Library after = library();
  // A single entry also shows that the two refused attempts stored nothing.
  ASSERT_EQ(after.repositories.size(), 1u);
  const Repository& added = after.repositories[0];
  EXPECT_EQ(added.id, id);
  // The given label wins over "Listing", the name inside the listing.
  EXPECT_EQ(added.name, "My Repo");
  EXPECT_FALSE(added.enabled);
}

TEST_F(Sources, EditTrimsTheLabelAndClearsTheFetchTimeOnlyWhenHeadersChange) {
  seed({stored("a", {{"X-Key", "1"}}), stored("b")});
  uint64_t revision = library().revision;

  // The label is padded with a space, a no-break space and a tab, so trimming must go beyond ASCII
  // blanks. The headers equal the stored ones, which is why the fetch time survives.
  ASSERT_TRUE(source_edit(*store, "a", " \u00A0Renamed\t", {{"X-Key", "1"}}));
  Repository a = library().repositories[0];
  EXPECT_EQ(a.name, "Renamed");
  EXPECT_TRUE(a.lastFetchedAt);
  EXPECT_EQ(a.url, "https://x.test/a.json");
  EXPECT_EQ(a.feedId, "feed.a");
  EXPECT_EQ(library().revision, revision + 1);

  struct Change {
    std::string label;
    HeaderMap headers;
  } changes[] = {
      {"value changed", {{"X-Key", "2"}}},
      {"header added", {{"X-Key", "1"}, {"X-Other", "y"}}},
      {"all removed", {}},
  };
  for (const auto& c : changes) {
    // Each round seeds again, since the edit before it cleared the fetch time and replaced the
    // headers.
    seed({stored("a", {{"X-Key", "1"}})});
    ASSERT_TRUE(source_edit(*store, "a", "A", c.headers)) << c.label;
    EXPECT_FALSE(library().repositories[0].lastFetchedAt) << c.label;
    EXPECT_EQ(library().repositories[0].headers, c.headers) << c.label;
  }
}

TEST_F(Sources, EditRefusalsLeaveTheLibraryAlone) {
  seed({stored("a")});
  uint64_t revision = library().revision;
  // The length is measured before trimming: 120 letters and one space make 121 characters and are
  // refused, although the trimmed label would fit.
  for (const std::string& label : {std::string(), std::string("   "), std::string(120, 'x') + " "}) {
    EXPECT_APP_ERROR(source_edit(*store, "a", label, {}), "source_name", "Source labels need 1–120 characters.");
  }
  EXPECT_TRUE(source_edit(*store, "a", std::string(120, 'x'), {}));
  // The successful edit moved the revision on, so it is read again before the remaining refusals
  // are tried.
  revision = library().revision;
  EXPECT_APP_ERROR(source_edit(*store, "gone", "New", {}), "source_missing", "That source was removed.");
  auto bad_header = source_edit(*store, "a", "New", {{"Bad Name", "v"}});
  ASSERT_FALSE(bad_header);
  EXPECT_TRUE(bad_header.error().code == "repository_header" || bad_header.error().code == "repository_headers")
      << bad_header.error().code;
  EXPECT_EQ(library().revision, revision);
}

TEST_F(Sources, EditKeepsHeadersOffPlainHttp) {
  Repository plain = stored("p", {{"X-Key", "1"}});  // stored before the rule
  // The scheme is in capitals to show that plain HTTP is recognised in any case.
  plain.url = "HTTP://x.test/p.json";
  seed({plain});
  uint64_t revision = library().revision;
  // The first set is the one already stored, so even a pure rename is refused while headers
  // remain; the second tries to replace them.
  for (const HeaderMap& headers : {HeaderMap{{"X-Key", "1"}}, HeaderMap{{"Authorization", "Bearer t"}}}) {
    EXPECT_APP_ERROR(source_edit(*store, "p", "Renamed", headers), "repository_headers_insecure",
                     "Request headers are sent only over HTTPS. Use an https:// address for this source, or remove its "
                     "request headers.");
  }
  EXPECT_EQ(library().revision, revision);
  EXPECT_EQ(library().repositories[0], plain);
  // Removing the headers is the way forward.
  ASSERT_TRUE(source_edit(*store, "p", "Renamed", {}));
  EXPECT_TRUE(library().repositories[0].headers.empty());
  EXPECT_FALSE(library().repositories[0].lastFetchedAt);
}

TEST_F(Sources, ReorderTakesEveryStoredIdExactlyOnce) {
  seed({stored("a"), stored("b"), stored("c")});
  uint64_t revision = library().revision;
  // Sending the order already in place still counts as a change and raises the revision by one.
  ASSERT_TRUE(sources_reorder(*store, {"a", "b", "c"}));
  EXPECT_EQ(library().revision, revision + 1);
  ASSERT_TRUE(sources_reorder(*store, {"c", "a", "b"}));
  EXPECT_EQ(ids(), (std::vector<std::string>{"c", "a", "b"}));
  // The whole record moves with its id, not just the id.
  EXPECT_EQ(library().repositories[0], stored("c"));

  revision = library().revision;
  // In turn: an id left out, an unknown id, a repeat in place of an id, an extra repeat, and
  // nothing at all. "c, a, a" has the right length of three, so comparing counts alone would let
  // it through and lose "b".
  const std::vector<std::string> refused[] = {{"c", "a"}, {"c", "a", "x"}, {"c", "a", "a"}, {"c", "a", "b", "b"}, {}};
  for (const auto& order : refused) {
    EXPECT_APP_ERROR(sources_reorder(*store, order), "source_order",
                     "The source list changed while it was being arranged. Refresh it and try again.");
  }
  EXPECT_EQ(library().revision, revision);
  EXPECT_EQ(ids(), (std::vector<std::string>{"c", "a", "b"}));

  seed({});
  // An empty order is right when the library is empty, though it was refused above for three
  // sources.
  EXPECT_TRUE(sources_reorder(*store, {}));
}

TEST_F(Sources, ReorderRefusesStoredIdsThatRepeatInsteadOfDroppingOne) {
  Repository twin = stored("a");
  twin.name = "Twin";
  seed({stored("a"), twin, stored("b")});
  // The order names each distinct id once, yet three records are stored. Accepting it would have
  // to lose one of the two that share "a".
  EXPECT_APP_ERROR(sources_reorder(*store, {"a", "b"}), "source_order",
                   "The source list changed while it was being arranged. Refresh it and try again.");
  EXPECT_EQ(library().repositories.size(), 3u);
}
