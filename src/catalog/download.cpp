/*
 * Fetches a listing or archive address hop by hop, and reads a listing whole into memory under a
 * fixed cap. For a network address, listing_read calls download_open, which asks http_get for one
 * response at a time, decides itself whether to follow a redirect, and hands back the response
 * with its body unread. The file branch and the network branch each give read_capped a small
 * reader that returns a byte count, 0 meaning the end, so the size limit is enforced in one place.
 */
#include "catalog/download.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/fs.hpp"

namespace quenlow {

namespace {

using Clock = std::chrono::steady_clock;

AppError redirect_error(std::string_view message) { return error_new("redirect", message); }

// Visible ASCII and tab only: anything else is not a usable address.
bool location_bytes_valid(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

AppError listing_read_error(std::string_view text) {
  return error_new("repository_read", "Could not read repository listing: " + std::string(text));
}

AppError listing_too_large() { return error_new("repository_size", "The listing exceeds the 16 MB metadata limit."); }

// Reads to the end, but never more than the limit plus one byte.
template <class ReadSome>
Result<std::string> read_capped(ReadSome read_some) {
  // The extra byte tells a listing of exactly the limit from a longer one: 16777216 bytes followed
  // by a read of 0 pass, while a 16777217th byte fails the check after the loop.
  constexpr std::size_t cap = kListingLimit + 1;
  std::string bytes;
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (used >= cap) break;
      // Doubles from 65536 up to 16777216; the cap then trims the next step to 16777217. The
      // buffer thus has room before each read, which matters because a read into no space would
      // return 0 and look like the end.
      bytes.resize(std::min<std::size_t>(cap, std::max<std::size_t>(bytes.size() * 2, 65536)));
    }
    std::size_t n = TRY(read_some(bytes.data() + used, bytes.size() - used));
    if (n == 0) break;
    used += n;
  }
  bytes.resize(used);
  if (bytes.size() > kListingLimit) return std::unexpected(listing_too_large());
  return bytes;
}

}  // namespace

Result<HttpResponse> download_open(std::string_view address, const HeaderMap& headers, const HttpOptions& options) {
  url::Url current = TRY(url::http_url_parse(address));
  RequestHeaderSet request_headers = TRY(request_headers_check(headers));
  // One deadline for the whole chain, fixed before the first request: with a total limit of 60
  // seconds, a first hop that takes 50 leaves 10 for the other hops and the body.
  std::optional<Clock::time_point> deadline;
  if (options.total_limit) deadline = Clock::now() + *options.total_limit;

  for (int redirects = 0;;) {
    // The count rises with each 3xx answer, so five redirects are followed with six requests, and
    // a sixth redirect stops here before a seventh request.
    if (redirects > kRedirectsMax) return std::unexpected(redirect_error("The download redirected too many times."));
    HttpResponse response = TRY(http_get(current, request_headers, options, deadline));
    int status = response.status();
    if (status >= 200 && status <= 299) return response;
    if (status < 300 || status > 399)
      return std::unexpected(error_new(
          "http_status", "The server at " + std::string(current.hostname()) + " returned HTTP " + std::to_string(status) + "."));
    ++redirects;

    auto location = response.header("location");
    if (!location || !location_bytes_valid(*location))
      return std::unexpected(redirect_error("The download redirected without a valid destination."));
    // A relative destination is resolved against the current hop, not the first address. The full
    // form then goes through http_url_parse, so a redirect meets the same rules as the caller's
    // address.
    auto resolved = url::url_parse(*location, &current);
    if (!resolved) return std::unexpected(redirect_error("The redirect destination is invalid."));
    url::Url next = TRY(url::http_url_parse(resolved->href()));
    // Compares neighbouring hops: going from http to https is allowed, but a later step back to
    // http is refused.
    if (current.scheme() == "https" && next.scheme() != "https")
      return std::unexpected(redirect_error("An HTTPS download attempted to redirect to an unencrypted connection."));
    // Credentials stay with the first origin: once a hop leaves it, no later
    // request carries them, not even one that comes back.
    if (!url::url_origin(next).same_origin(url::url_origin(current))) request_headers.clear();
    current = std::move(next);
  }
}

Result<std::string> listing_read(std::string_view address, const HeaderMap& headers, const HttpOptions& options) {
  if (address.starts_with("file:")) {
    auto parsed = url::url_parse(address);
    if (!parsed) return std::unexpected(error_new("repository_file", "Invalid local listing path."));
    auto path = url::file_url_to_path(*parsed);
    if (!path) return std::unexpected(error_new("repository_file", "Invalid local listing path."));
    // Never blocks on a FIFO or device: anything but a regular file is refused.
    UniqueFd fd = TRY(file_open_read(*path, "read listing"));
    return read_capped([&](char* out, std::size_t size) -> Result<std::size_t> {
      for (;;) {
        ssize_t n = ::read(fd.get(), out, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        // A signal can interrupt the read before it has moved a byte; that is retried, not
        // reported.
        if (errno != EINTR) return std::unexpected(listing_read_error(os_error_text(errno)));
      }
    });
  }

  // Works on a copy of the caller's options. The smaller limit wins, and a missing total limit
  // becomes the listing limit, so a server that keeps sending tiny pieces cannot hold the read
  // open without end.
  HttpOptions bounded = options;
  if (!bounded.total_limit || *bounded.total_limit > bounded.listing_total_limit) bounded.total_limit = bounded.listing_total_limit;
  HttpResponse response = TRY(download_open(address, headers, bounded));
  return read_capped([&](char* out, std::size_t size) -> Result<std::size_t> {
    auto n = response.read(out, size);
    // Keeps the message but replaces the code, so a failed body read has the same code as a failed
    // file read.
    if (!n) return std::unexpected(listing_read_error(n.error().message));
    return *n;
  });
}

Result<std::string> listing_url_normalize(std::string_view address) {
  if (!address.starts_with("file:")) {
    url::Url parsed = TRY(url::http_url_parse(address));
    return url::url_serialize(parsed, true);
  }
  auto parsed = url::url_parse(address);
  if (!parsed) return std::unexpected(error_new("source_url", "Invalid local listing URL."));
  auto path = url::file_url_to_path(*parsed);
  if (!path) return std::unexpected(error_new("source_url", "Invalid local listing path."));
  std::filesystem::path canonical = TRY(path_canonical(*path, "locate local listing"));
  auto file_url = url::path_to_file_url(canonical);
  if (!file_url) return std::unexpected(error_new("source_url", "The listing path cannot be represented as a file URL."));
  return file_url->href();
}

}  // namespace quenlow
