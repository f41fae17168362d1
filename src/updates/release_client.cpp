/*
 * Fetches a release address with GET and follows redirects in its own loop, so each redirect
 * target passes the release policy before a request goes to it. release_client_build supplies the
 * options, release_request returns a response or a failure text, and the two error functions turn
 * that text into an AppError. One deadline is set before the first request and passed to every
 * hop, so redirects do not restart the total limit.
 */
#include "updates/release_client.hpp"

#include "updates/release_key_text.hpp"

namespace quenlow {

namespace {

constexpr std::size_t kReleaseRedirectsMax = 5;

std::string_view reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 511: return "Network Authentication Required";
    // A code without an entry still gets a message: 499 reads "499 <unknown status code>".
    default: return "<unknown status code>";
  }
}

std::string for_url(std::string text, const url::Url& address) { return text + " for url (" + address.href() + ")"; }

// Accepts printable ASCII and tabs. The unsigned type matters: bytes from 0x80 up would be
// negative in a signed char.
bool release_location_valid(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return !value.empty();
}

}  // namespace

std::optional<std::string> release_redirect_policy(const url::Url& target, std::size_t chain_length) {
  // The count includes the first request, so it is 1 at the first redirect. The fifth arrives with
  // 5 and passes; the sixth arrives with 6 and is refused.
  if (chain_length > kReleaseRedirectsMax) return "Too many release redirects.";
  if (!target.username().empty() || !target.password().empty()) return "Unsafe release redirect.";
  if (target.scheme() == "https") return std::nullopt;
  return "Unsafe release redirect.";
}

HttpOptions release_client_build() {
  HttpOptions options;
  options.connect_timeout = std::chrono::seconds(15);
  options.read_timeout = std::chrono::seconds(300);
  options.total_limit = std::chrono::seconds(300);
  options.ca_pem = std::string(release_test_ca_pem());
  return options;
}

ReleaseResponse release_request(const url::Url& address, const RequestHeaderSet& headers, const HttpOptions& options) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The steady clock keeps a change of system time from moving the deadline. Without a total limit
  // there is none.
  if (options.total_limit) deadline = std::chrono::steady_clock::now() + *options.total_limit;
  url::Url current = address;
  std::size_t chain = 1;
  for (;;) {
    auto response = http_get(current, headers, options, deadline);
    if (!response) {
      // This failure carries neither the address nor the reason, unlike the ones below.
      if (response.error().code == "http_client") return std::unexpected(ReleaseRequestFailure{"builder error"});
      // The client's reason (for example "Could not resolve host: ...") stays.
      std::string reason = response.error().message;
      // Only the text up to the first ": " is cut, so "A: B: C" becomes "B: C". Errors with
      // another code keep their whole message.
      if (auto colon = reason.find(": "); response.error().code == "download_failed" && colon != std::string::npos)
        reason.erase(0, colon + 2);
      return std::unexpected(ReleaseRequestFailure{for_url("error sending request", current) + ": " + reason});
    }
    int status = response->status();
    // 304 means "not modified" and has no destination, so it goes back to the caller as a
    // response.
    if (status >= 300 && status <= 399 && status != 304) {
      auto location = response->header("location");
      if (location && release_location_valid(*location)) {
        // A relative destination is resolved against the current address: "/b" keeps its scheme
        // and host.
        auto target = url::url_parse(*location, &current);
        // The policy's own reason is dropped; the message names the address that sent the
        // redirect, not the refused target.
        if (!target || release_redirect_policy(*target, chain))
          return std::unexpected(ReleaseRequestFailure{for_url("error following redirect", current)});
        current = std::move(*target);
        ++chain;
        continue;
      }
      // A redirect without a usable destination is answered as it is.
    }
    // After redirects, current is the last hop, so the error names the address that answered.
    if (status >= 400 && status <= 499)
      return std::unexpected(ReleaseRequestFailure{for_url(
          "HTTP status client error (" + std::to_string(status) + " " + std::string(reason_phrase(status)) + ")", current)});
    if (status >= 500 && status <= 599)
      return std::unexpected(ReleaseRequestFailure{for_url(
          "HTTP status server error (" + std::to_string(status) + " " + std::string(reason_phrase(status)) + ")", current)});
    // A returned response need not be a 200: a 304 or a redirect without a usable destination also
    // ends here, so callers must look at the status.
    return std::move(*response);
  }
}

AppError release_unreachable_error(const ReleaseRequestFailure& failure) {
  return error_new("update_network", "The release address could not be reached: " + failure.text);
}

AppError release_request_error(const ReleaseRequestFailure& failure) {
  return error_new("update_network", failure.text);
}

}  // namespace quenlow
