// A source whose server does not answer holds nothing else: the catalog is
// read beside its refresh, and its preview can be called off.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "main/dispatcher.hpp"
#include "support/http_server.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using quenlow::test::HttpTestResponse;
using quenlow::test::HttpTestServer;

namespace {

using SlowClock = std::chrono::steady_clock;

// A valid listing without packages. Its id is what the duplicate feed case further down matches
// against.
const std::string kSlowListing = R"({"id":"feed.slow","name":"Slow","packages":{}})";

// The answer of one started command. The promise is shared with the callback, so it stays alive
// even if the test gives up and drops its Pending before the command answers.
struct Pending {
  std::shared_ptr<std::promise<std::pair<bool, std::string>>> promise =
      std::make_shared<std::promise<std::pair<bool, std::string>>>();
  // Initialised from the promise, which must therefore stay declared above it.
  std::future<std::pair<bool, std::string>> future = promise->get_future();
};

// Gives each test its own home folder, runtime and server. Members are destroyed in reverse order,
// so the server goes first and requests still stalled on it lose their connection before the
// fixture lets go of the runtime.
struct SlowSources : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<Runtime> runtime;
  // Held by pointer so that a test can stop the server halfway with reset().
  std::unique_ptr<HttpTestServer> server = std::make_unique<HttpTestServer>();

  void SetUp() override {
    // Loopback requests of the commands must not go through a proxy.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    ::setenv("QUENLOW_HOME", (dir / "home").c_str(), 1);
    // Made only after the environment is set, so a home folder taken from it lies inside the
    // temporary folder.
    runtime = runtime_new([](std::string_view, std::string_view) {}, {});
    // Accepts the request but sends no response head, which keeps its client waiting until the
    // client gives up or the server goes away.
    server->route("/stalls.json", HttpTestResponse{.stall_before_head = true});
    server->route("/listing.json", HttpTestResponse{.body = kSlowListing});
  }

  // Returns without waiting for the command. The callback must come just once per command, since
  // setting a promise a second time throws.
  Pending start(const std::string& name, const std::string& args) {
    Pending pending;
    auto promise = pending.promise;
    EXPECT_TRUE(invoke_handler(runtime, name, args, [promise](bool ok, std::string json) {
      promise->set_value({ok, std::move(json)});
    }));
    return pending;
  }
  // The answer, or a failure naming what did not answer in time.
  std::pair<bool, std::string> answer(Pending& pending, std::chrono::seconds bound, const std::string& what) {
    // The bound turns a hang into a named failure instead of a stuck test run.
    if (pending.future.wait_for(bound) != std::future_status::ready) {
      ADD_FAILURE() << "timed out after " << bound.count() << " s waiting for " << what;
      return {false, "(no answer)"};
    }
    // Taking the value empties the future, so answer() may be called only once for a Pending that
    // has answered.
    return pending.future.get();
  }
  // Polls the server's record of requests until the path shows up. FAIL returns from this helper
  // alone, so callers must check HasFatalFailure before they go on.
  void wait_for_request(const std::string& path, const std::string& what) {
    auto deadline = SlowClock::now() + std::chrono::seconds(30);
    for (;;) {
      for (const auto& request : server->requests())
        if (request.target == path) return;
      if (SlowClock::now() > deadline) FAIL() << "timed out waiting for " << what;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Writes the entry straight into the library instead of using the add command, so no listing is
  // fetched and the entry's address need not answer.
  std::string add_repository(const std::string& id, const std::string& url, std::optional<std::string> feed = std::nullopt) {
    auto store = store_get(*runtime).value();
    EXPECT_TRUE(library_update(*store, [&](Library& library) -> Result<void> {
      library.repositories.push_back(Repository{.id = id, .name = id, .url = url, .enabled = true, .feedId = feed});
      return ok();
    }));
    return id;
  }
};

}  // namespace

TEST_F(SlowSources, CatalogLoadDoesNotWaitForARefreshOfOneSource) {
  // Nothing was fetched for this entry, which is why the catalog below reports it as not cached.
  add_repository("slow", server->url("/stalls.json"));
  Pending refresh = start("repository_refresh", R"({"id":"slow"})");
  wait_for_request("/stalls.json", "the refresh to reach the listing server");
  ASSERT_FALSE(HasFatalFailure());

  Pending catalog = start("catalog_load", "{}");
  auto [loaded, view] = answer(catalog, std::chrono::seconds(10), "catalog_load while a refresh waits on its server");
  EXPECT_TRUE(loaded) << view;
  // The refresh under way leaves no trace in the view: no fetch time and no error.
  EXPECT_EQ(view, R"({"packages":[],"sources":[{"id":"slow","name":"slow","enabled":true,"cached":false,)"
                  R"("lastFetchedAt":null,"error":null}],"warnings":[]})");
  // A wait of zero seconds only asks for the state. The refresh must still be pending, or the load
  // would not have run beside it.
  EXPECT_EQ(refresh.future.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the refresh ended early";

  // The stalled server goes away; the refresh then ends with its failure.
  server.reset();
  auto [refreshed, failure] = answer(refresh, std::chrono::seconds(30), "the refresh after its server stopped");
  EXPECT_FALSE(refreshed) << failure;
}

TEST_F(SlowSources, PreviewIsCalledOffAtOnce) {
  const std::string cancelled = R"({"code":"preview_cancelled","message":"The check of this source was cancelled."})";
  Pending preview =
      start("repository_preview", R"({"source":")" + server->url("/stalls.json") + R"(","headers":{},"previewId":"p1"})");
  // Makes sure the cancel meets a preview that is already waiting on the network.
  wait_for_request("/stalls.json", "the preview to reach the listing server");
  ASSERT_FALSE(HasFatalFailure());
  Pending cancel = start("repository_preview_cancel", R"({"previewId":"p1"})");
  EXPECT_EQ(answer(cancel, std::chrono::seconds(5), "the cancel to answer").second, "null");
  // This route sends no answer of its own, so a reply within five seconds has to come from the
  // cancel.
  auto [ok, text] = answer(preview, std::chrono::seconds(5), "the cancelled preview to answer");
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, cancelled);

  // A cancel that arrives before its preview has started still ends it.
  Pending early = start("repository_preview_cancel", R"({"previewId":"p2"})");
  // The cancel is answered before the preview is started, so the order of the two is certain.
  EXPECT_EQ(answer(early, std::chrono::seconds(5), "the early cancel").second, "null");
  Pending late =
      start("repository_preview", R"({"source":")" + server->url("/stalls.json") + R"(","headers":{},"previewId":"p2"})");
  EXPECT_EQ(answer(late, std::chrono::seconds(5), "the preview called off before it began").second, cancelled);

  // An id is used up by its preview: the next one with it runs.
  Pending again =
      start("repository_preview", R"({"source":")" + server->url("/listing.json") + R"(","headers":{},"previewId":"p2"})");
  auto [read, body] = answer(again, std::chrono::seconds(30), "a preview whose id was cancelled before");
  EXPECT_TRUE(read) << body;
}

TEST_F(SlowSources, PreviewFlagsWhatTheLibraryAlreadyHolds) {
  // Each case matches on one thing only: the first shares the address and has no feed, the second
  // has another address and shares the feed id.
  struct Case {
    std::string label, stored_url;
    std::optional<std::string> feed;
    std::string message;
  } cases[] = {
      {"same address", server->url("/listing.json"), std::nullopt, "That repository is already in your catalog."},
      {"same feed", "https://elsewhere.test/listing.json", "feed.slow",
       "A repository with this feed identifier is already in your catalog."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto store = store_get(*runtime).value();
    // The entry held by the previous case would otherwise get this case's first preview refused.
    ASSERT_TRUE(library_update(*store, [](Library& library) -> Result<void> {
      library.repositories.clear();
      return ok();
    }));
    Pending fresh = start("repository_preview", R"({"source":")" + server->url("/listing.json") + R"(","headers":{}})");
    // The same source passes while the library is empty, so the refusal below can only come from
    // the entry added in between. No previewId is sent, so it is optional.
    EXPECT_TRUE(answer(fresh, std::chrono::seconds(30), "a preview of a new source").first);
    add_repository("held", c.stored_url, c.feed);
    Pending held = start("repository_preview", R"({"source":")" + server->url("/listing.json") + R"(","headers":{}})");
    // In the second case the stored address differs, so the match depends on the id inside the
    // listing that was read.
    EXPECT_EQ(answer(held, std::chrono::seconds(30), "a preview of a held source").second,
              R"({"code":"repository_duplicate","message":")" + c.message + R"("})");
  }
}
