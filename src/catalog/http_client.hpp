// One HTTP or HTTPS GET on libcurl, its body read as a stream in pieces of
// the caller's choice. Redirects are never followed here (the download
// routine decides), bodies are never decoded, TLS is always verified, and
// request headers never reach any log.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/url/url.hpp"
#include "sources/request_headers.hpp"

namespace quenlow {

inline constexpr std::string_view kUserAgent = "Quenlow/0.2.0";

struct HttpOptions {
  std::chrono::milliseconds connect_timeout{15000};
  // Bounds the wait for a response head and for each single read of a body.
  std::chrono::milliseconds read_timeout{120000};
  // Bounds a whole download, redirects included; none for package archives.
  std::optional<std::chrono::milliseconds> total_limit;
  // Listing reads: a listing is small, so a trickling server must not hold
  // the cache lock for longer than this.
  std::chrono::milliseconds listing_total_limit{std::chrono::minutes(5)};
  // PEM certificates trusted in place of the system's (tests).
  std::string ca_pem;
  // Set from another thread to end the request at once; the failure that
  // follows is the caller's to report as a cancellation.
  std::shared_ptr<const std::atomic<bool>> cancel;
  // Looks up the proxy variables; the process environment when empty.
  std::function<std::optional<std::string>(std::string_view)> environment;
};

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;  // lower-case name, raw value

class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  int status() const;
  const HttpHeaderList& headers() const;
  // The first header of that (lower-case) name.
  std::optional<std::string_view> header(std::string_view name) const;
  // Content-Length as the server declared it.
  std::optional<std::uint64_t> content_length() const;
  // Up to `size` bytes of the body; 0 at its end. Errors: "download_read"
  // with a description (time-out, broken connection, short body).
  Result<std::size_t> read(char* out, std::size_t size);

  struct State;

 private:
  friend Result<HttpResponse> http_get(const url::Url&, const RequestHeaderSet&, const HttpOptions&,
                                       std::optional<std::chrono::steady_clock::time_point>);
  explicit HttpResponse(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Sends one GET and waits for the final response head. Errors:
// "http_client" (the client could not be built) and "download_failed"
// ("Could not download from <host>: <description>").
Result<HttpResponse> http_get(const url::Url& address, const RequestHeaderSet& headers, const HttpOptions& options,
                              std::optional<std::chrono::steady_clock::time_point> deadline);

// The proxy a request to this URL goes through, from the scheme's variable
// (lower case first), then ALL_PROXY; "" for none. NO_PROXY is applied by
// the client.
std::string http_proxy_for(const url::Url& address, const HttpOptions& options);

}  // namespace quenlow
