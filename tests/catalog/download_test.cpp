/*
 * Runs the download functions against local HTTP and HTTPS test servers and checks bodies, request
 * headers and exact errors. A test registers routes, opens an address and then drains the
 * response, so failures while opening and failures while reading the body can be told apart.
 * Listing reads do both steps in one call and add a size limit and a total time limit. Tests that
 * expect to reach a server pass their own options, because the default ones could pick up a proxy
 * from the machine. Local listings, address normalisation and proxy choice are checked without any
 * server.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "catalog/download.hpp"
#include "support/http_server.hpp"
#include "support/paths.hpp"
#include "support/wait.hpp"

using namespace quenlow;
using quenlow::test::HttpTestRequest;
using quenlow::test::HttpTestResponse;
using quenlow::test::HttpTestServer;

namespace {

// Clients in these tests never see the machine's proxy settings.
HttpOptions no_proxy_options() {
  HttpOptions options;
  // Replacing the lookup leaves the process environment alone, so nothing has to be restored
  // afterwards and tests with threads do not race over it.
  options.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  return options;
}

// The server passed here is the one whose certificate authority is accepted. A test that moves
// between HTTP and HTTPS servers passes the HTTPS one.
HttpOptions trusting(const HttpTestServer& server) {
  HttpOptions options = no_proxy_options();
  options.ca_pem = server.ca_pem();
  return options;
}

// Takes the result of opening as it is, so an open error and a later read error reach the caller
// in the same form.
Result<std::string> body_of(Result<HttpResponse> response) {
  if (!response) return std::unexpected(response.error());
  std::string out;
  char buffer[7000];
  for (;;) {
    // Zero bytes mark the end of the body. A body of 10,000 bytes needs at least two rounds with
    // this buffer, and TRY leaves the function with the error if a read fails.
    std::size_t n = TRY(response->read(buffer, sizeof buffer));
    if (n == 0) return out;
    out.append(buffer, n);
  }
}

// The location is sent exactly as given, so tests can pass relative, absolute or malformed
// destinations.
HttpTestResponse redirect_to(std::string location, int status = 302) {
  return HttpTestResponse{.status = status, .headers = {{"Location", std::move(location)}}};
}

// After a failed download this returns a null JSON value, so the caller's lookups give null and
// the test goes on instead of throwing on an absent body.
nlohmann::json echoed(const Result<std::string>& body) {
  EXPECT_TRUE(body) << body.error().message;
  return body ? nlohmann::json::parse(*body) : nlohmann::json();
}

}  // namespace

TEST(Download, SendsUserAgentAndSourceHeadersWithoutDecoding) {
  HttpTestServer server;
  server.route("/echo", HttpTestServer::echo_headers);
  // An empty value needs care with libcurl, which takes "Name:" without a value as a request to
  // drop that header. The server must still see it, as an empty string.
  auto headers = echoed(body_of(download_open(server.url("/echo"), {{"X-Token", "secret"}, {"Empty", ""}}, no_proxy_options())));
  EXPECT_EQ(headers["user-agent"], "Quenlow/0.2.0");
  EXPECT_EQ(headers["x-token"], "secret");
  EXPECT_EQ(headers["empty"], "");
  // Without this request header the client does not ask for compressed answers, in line with
  // passing bodies on undecoded.
  EXPECT_FALSE(headers.contains("accept-encoding"));

  // A source's own user agent takes the place of ours.
  headers = echoed(body_of(download_open(server.url("/echo"), {{"User-Agent", "Mine/1"}}, no_proxy_options())));
  EXPECT_EQ(headers["user-agent"], "Mine/1");

  // A compressed body arrives as the server sent it.
  server.route("/gz", HttpTestResponse{.headers = {{"Content-Encoding", "gzip"}}, .body = "not really gzip"});
  // The body is not valid gzip, so any attempt to decode it would show as an error or as different
  // text.
  EXPECT_EQ(body_of(download_open(server.url("/gz"), {}, no_proxy_options())), "not really gzip");
}

TEST(Download, StatusesAndAddressErrors) {
  HttpTestServer server;
  server.route("/missing", HttpTestResponse{.status = 404});
  server.route("/empty", HttpTestResponse{.status = 204, .declare_length = false});
  auto missing = download_open(server.url("/missing"), {}, no_proxy_options());
  ASSERT_FALSE(missing);
  // The status is turned into an error while opening, before any body is read. The message names
  // the host without its port or path.
  EXPECT_EQ(missing.error(), error_new("http_status", "The server at 127.0.0.1 returned HTTP 404."));
  // A 204 response has no body and here no declared length, yet it counts as a success with empty
  // content.
  EXPECT_EQ(body_of(download_open(server.url("/empty"), {}, no_proxy_options())), "");

  // The scheme is refused even in upper case. Both calls here use default options, since they fail
  // on the address or the headers and not on a connection.
  EXPECT_EQ(download_open("FILE:///etc/passwd", {}).error().code, "invalid_url");
  EXPECT_EQ(download_open(server.url("/x"), {{"Host", "x"}}).error(),
            error_new("repository_header", "A request header is unsupported or too large."));

  // Nothing listens on a closed port.
  std::string closed;
  {
    // The server lives only for this block, so the URL outlives it and names a port that was in
    // use a moment before.
    HttpTestServer gone;
    closed = gone.url("/x");
  }
  auto refused = download_open(closed, {}, no_proxy_options());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "download_failed");
  // Only the start is compared, because the rest describes the connection failure and may differ
  // between systems.
  EXPECT_TRUE(refused.error().message.starts_with("Could not download from 127.0.0.1: ")) << refused.error().message;
}

TEST(Download, FollowsAtMostFiveRedirects) {
  HttpTestServer server;
  // Each address redirects to the next with its own status, 301 for /r1 up to 306 for /r6. From
  // /r2 there are five hops to /r7, from /r1 six, so the two downloads sit on either side of the
  // limit. The passing one also shows that 302 to 306 are all followed when a Location is present.
  for (int i = 1; i <= 6; ++i) server.route("/r" + std::to_string(i), redirect_to("/r" + std::to_string(i + 1), 300 + i));
  server.route("/r7", HttpTestResponse{.body = "done"});
  EXPECT_EQ(body_of(download_open(server.url("/r2"), {}, no_proxy_options())), "done");  // five
  auto six = download_open(server.url("/r1"), {}, no_proxy_options());
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error(), error_new("redirect", "The download redirected too many times."));
}

TEST(Download, RedirectDestinations) {
  HttpTestServer server;
  HttpTestServer https(HttpTestServer::Mode::https);
  server.route("/none", HttpTestResponse{.status = 301});
  // A 304 without a Location is treated like any redirect that names no destination.
  server.route("/not-modified", HttpTestResponse{.status = 304});
  // Raw bytes outside ASCII make the header unusable as a destination. They are not
  // percent-encoded on the client's behalf.
  server.route("/binary", redirect_to("/caf\xC3\xA9"));
  // The space inside the host makes the address unparsable, which has its own message, apart from
  // that of a missing destination.
  server.route("/bad", redirect_to("http://exa mple.test/"));
  server.route("/ftp", redirect_to("ftp://127.0.0.1/x"));
  // A redirect target passes the same address check as a URL given directly, hence the invalid_url
  // code instead of redirect.
  server.route("/login", redirect_to("http://user:pw@127.0.0.1/x"));
  // The target would answer with a body, so the refusal comes from the step down to HTTP alone.
  https.route("/down", redirect_to(server.url("/ok")));
  https.route("/up", redirect_to("/ok"));
  https.route("/ok", HttpTestResponse{.body = "secure"});
  server.route("/up", redirect_to(https.url("/ok")));
  server.route("/climb", redirect_to("../../ok?x=1"));
  server.route("/ok", HttpTestResponse{.body = "plain"});

  struct Case {
    std::string from;
    AppError error;
  } cases[] = {
      {server.url("/none"), error_new("redirect", "The download redirected without a valid destination.")},
      {server.url("/not-modified"), error_new("redirect", "The download redirected without a valid destination.")},
      {server.url("/binary"), error_new("redirect", "The download redirected without a valid destination.")},
      {server.url("/bad"), error_new("redirect", "The redirect destination is invalid.")},
      {server.url("/ftp"), error_new("invalid_url", "Use an HTTP or HTTPS URL without embedded login credentials.")},
      {server.url("/login"), error_new("invalid_url", "Use an HTTP or HTTPS URL without embedded login credentials.")},
      {https.url("/down"), error_new("redirect", "An HTTPS download attempted to redirect to an unencrypted connection.")},
  };
  for (const auto& c : cases) {
    // The HTTPS server is trusted in every row, so the downgrade row gets as far as its redirect
    // instead of failing in the handshake.
    auto response = download_open(c.from, {}, trusting(https));
    ASSERT_FALSE(response) << c.from;
    EXPECT_EQ(response.error(), c.error) << c.from;
  }
  // Moving up from HTTP to HTTPS is allowed. In the next check a relative destination stays on
  // HTTPS.
  EXPECT_EQ(body_of(download_open(server.url("/up"), {}, trusting(https))), "secure");
  EXPECT_EQ(body_of(download_open(https.url("/up"), {}, trusting(https))), "secure");
  // Resolved against the folder /a/b/, the two steps up lead to the root, so the destination
  // becomes /ok?x=1 with its query kept.
  server.route("/a/b/climb", redirect_to("../../ok?x=1"));
  EXPECT_EQ(body_of(download_open(server.url("/a/b/climb"), {}, trusting(https))), "plain");
  // The last request this server saw is the one made after the redirect, so its target shows how
  // the destination was resolved.
  EXPECT_EQ(server.requests().back().target, "/ok?x=1");
}

TEST(Download, SourceHeadersStayWithTheFirstOrigin) {
  HttpTestServer first;
  HttpTestServer other;
  HttpTestServer https(HttpTestServer::Mode::https);
  first.route("/echo", HttpTestServer::echo_headers);
  first.route("/same", redirect_to("/echo", 301));
  // This chain leaves the first server and comes back to it. Both servers are on the same host, so
  // the port alone makes them different origins.
  first.route("/away", redirect_to(other.url("/back")));
  other.route("/back", redirect_to(first.url("/echo")));
  first.route("/secure", redirect_to(https.url("/echo")));
  https.route("/echo", HttpTestServer::echo_headers);
  HeaderMap headers{{"Authorization", "Bearer t"}};

  EXPECT_EQ(echoed(body_of(download_open(first.url("/same"), headers, trusting(https))))["authorization"], "Bearer t");
  auto back = echoed(body_of(download_open(first.url("/away"), headers, trusting(https))));
  // Once dropped, the source headers stay dropped, even though the last hop is back at the first
  // origin. The client's own user agent is still sent.
  EXPECT_FALSE(back.contains("authorization"));
  EXPECT_EQ(back["user-agent"], "Quenlow/0.2.0");
  ASSERT_FALSE(other.requests().empty());
  EXPECT_FALSE(other.requests().back().header("authorization"));
  // http -> https on the same host is another origin too.
  EXPECT_FALSE(echoed(body_of(download_open(first.url("/secure"), headers, trusting(https)))).contains("authorization"));
}

TEST(Download, TlsIsAlwaysVerified) {
  HttpTestServer https(HttpTestServer::Mode::https);
  https.route("/x", HttpTestResponse{.body = "x"});
  auto untrusted = download_open(https.url("/x"), {}, no_proxy_options());
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().code, "download_failed");
  // The certificate names 127.0.0.1 and localhost, not this address.
  HttpOptions options = trusting(https);
  auto wrong_name = download_open("https://127.0.0.2:" + std::to_string(https.port()) + "/x", {}, options);
  ASSERT_FALSE(wrong_name);
  EXPECT_EQ(wrong_name.error().code, "download_failed");
  // The same options succeed with a matching address, so the refusal above was not caused by the
  // options.
  EXPECT_EQ(body_of(download_open(https.url("/x"), {}, options)), "x");
}

TEST(Download, ProxyChosenPerHopFromTheEnvironment) {
  HttpTestServer origin;
  HttpTestServer proxy;
  origin.route("/x", HttpTestResponse{.body = "direct"});
  // A client sends an HTTP proxy the full URL as the request target. Echoing it back proves both
  // that the proxy was used and which address it was asked for.
  proxy.fallback([](const HttpTestRequest& request) { return HttpTestResponse{.body = "via proxy " + request.target}; });

  std::map<std::string, std::string> env;
  HttpOptions options;
  // The map is captured by reference, so each change below applies to the next download. It must
  // outlive the options.
  options.environment = [&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  env["HTTP_PROXY"] = "http://127.0.0.1:" + std::to_string(proxy.port());
  EXPECT_EQ(body_of(download_open(origin.url("/x"), {}, options)), "via proxy " + origin.url("/x"));
  // HTTP_PROXY is still set, so this shows that an exception for the host wins over a configured
  // proxy.
  env["NO_PROXY"] = "127.0.0.1";
  EXPECT_EQ(body_of(download_open(origin.url("/x"), {}, options)), "direct");
  env.clear();
  env["https_proxy"] = "http://127.0.0.1:1";
  env["ALL_PROXY"] = "http://127.0.0.1:" + std::to_string(proxy.port());
  // For an HTTP address https_proxy does not count, so ALL_PROXY is used. For the HTTPS address
  // below, the specific variable wins over ALL_PROXY.
  EXPECT_EQ(body_of(download_open(origin.url("/x"), {}, options)), "via proxy " + origin.url("/x"));
  auto parsed = url::http_url_parse("https://example.test/");
  // Asks for the choice directly, so nothing has to listen on port 1.
  EXPECT_EQ(http_proxy_for(*parsed, options), "http://127.0.0.1:1");
}

TEST(Download, StalledServersAreAbandoned) {
  HttpTestServer server;
  server.route("/silent", HttpTestResponse{.stall_before_head = true});
  // Sends 10 of 1000 bytes and then stops, so the head arrives in time and the stall falls into
  // reading the body.
  server.route("/trickle", HttpTestResponse{.body = std::string(1000, 'x'), .stall_after = 10});
  HttpOptions options = no_proxy_options();
  options.read_timeout = std::chrono::seconds(1);

  auto silent = download_open(server.url("/silent"), {}, options);
  ASSERT_FALSE(silent);
  // A stall before the head fails the opening step and names the host. The stall in the body below
  // is reported by the listing reader, with its own code and wording.
  EXPECT_EQ(silent.error(), error_new("download_failed", "Could not download from 127.0.0.1: no data arrived for 1 second"));

  auto listing = listing_read(server.url("/trickle"), {}, options);
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error(),
            error_new("repository_read", "Could not read repository listing: no data arrived for 1 second"));

  // A server that keeps sending, slowly, still meets the listing time limit.
  server.route("/slow", HttpTestResponse{.body = std::string(400, 'x'), .piece_size = 1, .piece_pause = std::chrono::milliseconds(5)});
  // The read timeout is raised so that only the total limit can end this download. 400 single
  // bytes with 5 ms pauses take at least 2 seconds, five times the 400 ms allowed.
  options.read_timeout = std::chrono::seconds(60);
  options.listing_total_limit = std::chrono::milliseconds(400);
  listing = listing_read(server.url("/slow"), {}, options);
  ASSERT_FALSE(listing);
  // Usually met while reading the body; on a very busy machine already while waiting for the head.
  EXPECT_TRUE(listing.error().message.ends_with(": the download did not finish within 400 milliseconds"))
      << listing.error().message;
}

TEST(Download, OversizedResponseHeadIsNamedAsSuch) {
  HttpTestServer server;
  // libcurl stops reading a response head at 100 KB.
  server.route("/huge", HttpTestResponse{.headers = {{"X-Filler", std::string(110 * 1024, 'a')}}, .body = "{}"});
  // 90 KB lies below the limit and 110 KB above it, so the pair shows that large heads as such are
  // accepted.
  server.route("/fits", HttpTestResponse{.headers = {{"X-Filler", std::string(90 * 1024, 'a')}}, .body = "{}"});
  auto huge = download_open(server.url("/huge"), {}, no_proxy_options());
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(),
            error_new("download_failed", "Could not download from 127.0.0.1: the server's response headers are too large"));
  EXPECT_EQ(body_of(download_open(server.url("/fits"), {}, no_proxy_options())), "{}");
}

TEST(Download, CancelEndsAWaitingRequestAtOnce) {
  HttpTestServer server;
  server.route("/silent", HttpTestResponse{.stall_before_head = true});
  HttpOptions options = no_proxy_options();
  // The flag is shared between this test and the request options, and it is atomic because another
  // thread sets it while the download is waiting.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  options.cancel = cancel;
  // Cancels once the request has reached the server; cancels anyway when it
  // has not within the bound, so the request ends and the test fails below.
  std::chrono::steady_clock::time_point cancelled;
  std::thread caller([&] {
    for (auto deadline = std::chrono::steady_clock::now() + test::kWaitBound;
         server.requests().empty() && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Taken before the flag is set, so the interval measured below covers the whole reaction to
    // it.
    cancelled = std::chrono::steady_clock::now();
    cancel->store(true);
  });
  auto silent = download_open(server.url("/silent"), {}, options);
  auto ended = std::chrono::steady_clock::now();
  // Must come before the assertions: they can return early, and destroying a joinable std::thread
  // ends the process. Joining also makes it valid to read the time written by the other thread.
  caller.join();
  ASSERT_FALSE(server.requests().empty()) << "the request had not reached the server after " << test::kWaitBound.count() << " ms";
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), error_new("download_failed", "Could not download from 127.0.0.1: the request was cancelled"));
  // Far inside the two-minute wait for a response.
  EXPECT_LT(ended - cancelled, std::chrono::seconds(60));
}

TEST(Download, ShortBodyIsAReadFailure) {
  HttpTestServer server;
  // Three bytes arrive where ten were announced. The partial body must be reported as an error and
  // not returned as a listing.
  server.route("/short", HttpTestResponse{.body = "abc", .declared_length = 10});
  auto listing = listing_read(server.url("/short"), {}, no_proxy_options());
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().code, "repository_read");
  EXPECT_TRUE(listing.error().message.starts_with("Could not read repository listing: ")) << listing.error().message;
}

TEST(Download, ListingSizeLimit) {
  HttpTestServer server;
  // The limit is inclusive: a body of exactly this size passes and one byte more is refused.
  server.route("/exact", HttpTestResponse{.generated_size = kListingLimit});
  server.route("/over", HttpTestResponse{.generated_size = kListingLimit + 1});
  // Too much without any declared length, and a lie about it.
  server.route("/over-open", HttpTestResponse{.generated_size = kListingLimit + 4096, .declare_length = false});
  server.route("/over-lying", HttpTestResponse{.generated_size = kListingLimit * 2, .declared_length = 10});
  auto exact = listing_read(server.url("/exact"), {}, no_proxy_options());
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->size(), kListingLimit);
  // Checks a byte well inside the body, so a result with the right size but wrong content would be
  // noticed.
  EXPECT_EQ((*exact)[12345], test::generated_byte(12345));
  AppError too_large = error_new("repository_size", "The listing exceeds the 16 MB metadata limit.");
  EXPECT_EQ(listing_read(server.url("/over"), {}, no_proxy_options()).error(), too_large);
  // Nothing announces the size here, so the excess can only be found by counting the bytes as they
  // arrive.
  EXPECT_EQ(listing_read(server.url("/over-open"), {}, no_proxy_options()).error(), too_large);
  auto lying = listing_read(server.url("/over-lying"), {}, no_proxy_options());
  ASSERT_TRUE(lying);  // the client stops at the declared length
  EXPECT_EQ(lying->size(), 10u);
}

TEST(Download, LocalListings) {
  test::TempDir dir;
  std::string exact(kListingLimit, ' ');
  test::write_file(dir / "exact.json", exact);
  test::write_file(dir / "over.json", exact + " ");
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  auto file_url = [&](const std::string& name) { return url::path_to_file_url(dir / name)->href(); };

  // The same header is refused for an HTTP address, but for a local file headers have no effect.
  // The file is all spaces, since reading checks the size and not the content.
  EXPECT_EQ(listing_read(file_url("exact.json"), {{"Host", "ignored"}})->size(), kListingLimit);
  EXPECT_EQ(listing_read(file_url("over.json"), {}).error(),
            error_new("repository_size", "The listing exceeds the 16 MB metadata limit."));
  auto fifo = listing_read(file_url("fifo.json"), {});  // refused at once, never waits for a writer
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().code, "filesystem");
  EXPECT_TRUE(fifo.error().message.starts_with("Could not read listing " + (dir / "fifo.json").string())) << fifo.error().message;
  auto folder = listing_read(url::path_to_file_url(dir.path())->href(), {});
  // A folder is refused with the same code as the FIFO.
  EXPECT_EQ(folder.error().code, "filesystem");
  // A file URL with a host names no local path. Normalisation, tested below, reports the same
  // mistake under the code source_url.
  EXPECT_EQ(listing_read("file://server/share/x.json", {}).error(), error_new("repository_file", "Invalid local listing path."));
}

TEST(Download, ListingAddressNormalisation) {
  // Scheme and host become lower case, the default port 443 and the fragment are dropped, and
  // /a/../ collapses. The query is kept.
  EXPECT_EQ(listing_url_normalize("HTTPS://Example.TEST:443/a/../listing.json?x=1#frag"),
            "https://example.test/listing.json?x=1");
  EXPECT_EQ(listing_url_normalize("listing.json").error(), error_new("invalid_url", "Enter a complete http:// or https:// URL."));

  test::TempDir dir;
  test::write_file(dir / "real.json", "{}");
  std::filesystem::create_symlink(dir / "real.json", dir / "link.json");
  // The expected address is built from the canonical path too, because the temporary directory may
  // itself lie behind a link.
  std::string canonical = url::path_to_file_url(std::filesystem::canonical(dir / "real.json"))->href();
  EXPECT_EQ(listing_url_normalize(url::path_to_file_url(dir / "link.json")->href()), canonical);
  // Resolving links needs an existing file, so normalising the address of a missing one fails
  // instead of returning it unchanged.
  auto missing = listing_url_normalize(url::path_to_file_url(dir / "missing.json")->href());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "filesystem");
  EXPECT_TRUE(missing.error().message.starts_with("Could not locate local listing ")) << missing.error().message;
  EXPECT_EQ(listing_url_normalize("file://server/share/x.json").error(), error_new("source_url", "Invalid local listing path."));
}

TEST(Download, ConcurrentDownloadsShareNothing) {
  HttpTestServer https(HttpTestServer::Mode::https);
  https.route("/echo", HttpTestServer::echo_headers);
  std::vector<std::thread> threads;
  // Sized before any thread starts and never resized, so each thread can write its own element
  // without a lock.
  std::vector<std::string> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value, because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      auto body = body_of(download_open(https.url("/echo"), {{"X-Worker", std::to_string(i)}}, trusting(https)));
      // On failure the error text takes the place of the number, so the comparison at the end
      // shows what went wrong for that worker.
      seen[i] = body ? nlohmann::json::parse(*body).value("x-worker", "") : body.error().message;
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], std::to_string(i));
}
