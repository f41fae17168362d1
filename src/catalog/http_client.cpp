/*
 * Performs one HTTP GET through libcurl's multi interface and offers the body as a pull-style
 * read. http_get builds a State that owns the handles, the header list and the body buffer, pumps
 * the transfer until the final response head is in, and moves that State into the HttpResponse. A
 * read serves buffered bytes first and pumps again only when none are left, so the transfer
 * advances only while a caller is inside http_get or read. During that time libcurl calls
 * on_header and on_body, which fill the State. libcurl is loaded at run time and called through
 * the CurlLibrary table.
 */
#include "catalog/http_client.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/text.hpp"

namespace quenlow {

namespace {

using Clock = std::chrono::steady_clock;

// Body bytes held between the network and the reader; beyond this the
// transfer pauses until the reader catches up, so memory stays constant.
constexpr std::size_t kBufferCap = 1 << 20;
constexpr long kReceiveBuffer = 128 * 1024;

// libcurl is opened on the first request instead of being linked: linking
// loads it, and its TLS, LDAP, SSH and Kerberos libraries, before main() in
// every process, the window's included (about 20 ms of a start that needs no
// network).
struct CurlLibrary {
  // Each pointer takes its type from libcurl's own declaration. A member added here also needs its
  // curl_resolve line in curl_load, or it stays null.
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_pause) easy_pause;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_strerror) multi_strerror;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// The run-time name of the library the build compiled against (libcurl's
// ABI has kept this name since 7.16).
constexpr const char* kLibraryName = "libcurl.so.4";

// The outcome of the load attempt: `library` may be used only when `ok` is true; otherwise
// `failure` holds the reason.
struct CurlLoaded {
  CurlLibrary library{};
  bool ok = false;
  std::string failure;
};

// Leaves `out` untouched when the symbol is missing, and records only the first missing name.
template <typename Function>
bool curl_resolve(void* handle, const char* name, Function& out, std::string& failure) {
  void* symbol = dlsym(handle, name);
  if (!symbol) {
    if (failure.empty()) failure = std::string("libcurl has no ") + name;
    return false;
  }
  out = reinterpret_cast<Function>(symbol);
  return true;
}

CurlLoaded curl_load() {
  CurlLoaded loaded;
  // RTLD_NOW makes an unresolved function fail here, where it can be reported, and not in the
  // middle of a request. RTLD_LOCAL keeps libcurl's symbols out of the lookup for libraries loaded
  // later.
  void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    loaded.failure = std::string("cannot load ") + kLibraryName + (reason ? std::string(": ") + reason : std::string());
    return loaded;
  }
  CurlLibrary& c = loaded.library;
  std::string& f = loaded.failure;
  bool ok = curl_resolve(handle, "curl_global_init", c.global_init, f);
  // The call stands to the left of `&& ok` so that it runs even after an earlier miss, while `ok`
  // stays false once a name is missing.
  ok = curl_resolve(handle, "curl_easy_init", c.easy_init, f) && ok;
  ok = curl_resolve(handle, "curl_easy_setopt", c.easy_setopt, f) && ok;
  ok = curl_resolve(handle, "curl_easy_pause", c.easy_pause, f) && ok;
  ok = curl_resolve(handle, "curl_easy_cleanup", c.easy_cleanup, f) && ok;
  ok = curl_resolve(handle, "curl_easy_strerror", c.easy_strerror, f) && ok;
  ok = curl_resolve(handle, "curl_multi_init", c.multi_init, f) && ok;
  ok = curl_resolve(handle, "curl_multi_add_handle", c.multi_add_handle, f) && ok;
  ok = curl_resolve(handle, "curl_multi_remove_handle", c.multi_remove_handle, f) && ok;
  ok = curl_resolve(handle, "curl_multi_perform", c.multi_perform, f) && ok;
  ok = curl_resolve(handle, "curl_multi_poll", c.multi_poll, f) && ok;
  ok = curl_resolve(handle, "curl_multi_info_read", c.multi_info_read, f) && ok;
  ok = curl_resolve(handle, "curl_multi_strerror", c.multi_strerror, f) && ok;
  ok = curl_resolve(handle, "curl_multi_cleanup", c.multi_cleanup, f) && ok;
  ok = curl_resolve(handle, "curl_slist_append", c.slist_append, f) && ok;
  ok = curl_resolve(handle, "curl_slist_free_all", c.slist_free_all, f) && ok;
  if (!ok) return loaded;
  // Runs only with the table complete, so easy_strerror can be called to describe a failure.
  if (CURLcode code = c.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    loaded.failure = std::string("libcurl could not start: ") + c.easy_strerror(code);
    return loaded;
  }
  loaded.ok = true;
  return loaded;
}

// The library with every entry point resolved and curl_global_init done,
// loaded once; null when it cannot be loaded, with the reason in `failure`.
const CurlLibrary* curl_library(std::string* failure) {
  // Loaded once for the life of the process; never unloaded, as handles and
  // callbacks may outlive any one request.
  static const CurlLoaded loaded = curl_load();
  // A failed load is kept too: later requests report the same reason without another attempt.
  // Initialising the static is thread-safe, so concurrent first requests wait for a single
  // curl_load.
  if (!loaded.ok) {
    if (failure) *failure = loaded.failure;
    return nullptr;
  }
  return &loaded.library;
}


// A lookup given in the options replaces the process environment completely, even when it finds
// nothing.
std::optional<std::string> environment_get(const HttpOptions& options, std::string_view name) {
  if (options.environment) return options.environment(name);
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

// The lower-case name wins, and an empty value counts as unset: with https_proxy empty and
// HTTPS_PROXY filled, the latter is the answer.
std::optional<std::string> environment_pair(const HttpOptions& options, std::string_view lower, std::string_view upper) {
  for (auto name : {lower, upper}) {
    auto value = environment_get(options, name);
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

// Header lines arrive with their line ending, so the back also loses CR and LF.
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// 30000 ms gives "30 seconds", 1000 gives "1 second", and 1500, not a whole number of seconds,
// gives "1500 milliseconds".
std::string seconds_text(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  return std::to_string(ms) + " milliseconds";
}

}  // namespace

// Must keep its address while the transfer lives, because libcurl holds raw pointers to it and to
// `error_buffer`. It therefore sits behind a unique_ptr, and moving an HttpResponse moves only the
// ownership.
struct HttpResponse::State {
  const CurlLibrary* curl = nullptr;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  // Starts zeroed so that failure_text can tell whether a message was written.
  char error_buffer[CURL_ERROR_SIZE] = {};

  std::chrono::milliseconds read_timeout{};
  std::shared_ptr<const std::atomic<bool>> cancel;
  std::optional<Clock::time_point> deadline;
  std::optional<std::chrono::milliseconds> total_limit;

  // Response head.
  int status = 0;
  bool head_done = false;
  HttpHeaderList headers;

  // Body bytes not yet read: buffer[offset, size).
  std::string buffer;
  std::size_t offset = 0;
  // Set when on_body refused bytes; read clears it and resumes the transfer.
  bool paused = false;

  // The transfer has ended, well or badly; `result` has meaning only from then on.
  bool done = false;
  CURLcode result = CURLE_OK;

  ~State() {
    // The easy handle leaves the multi handle before either is cleaned up, and the header list
    // goes last because libcurl uses it without copying. The null checks let a half-built State
    // from a failed http_get be destroyed.
    if (easy) {
      if (multi) curl->multi_remove_handle(multi, easy);
      curl->easy_cleanup(easy);
    }
    if (multi) curl->multi_cleanup(multi);
    if (header_list) curl->slist_free_all(header_list);
  }

  std::size_t unread() const { return buffer.size() - offset; }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<State*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new response (an interim 1xx one comes before the final one).
      self->headers.clear();
      self->head_done = false;
      self->status = 0;
      auto space = line.find(' ');
      if (space != std::string_view::npos) {
        int status = 0;
        // Takes at most three digits after the first space: "HTTP/1.1 200 OK" gives 200. With no
        // digit there the status stays 0.
        for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
          if (line[i] < '0' || line[i] > '9') break;
          status = status * 10 + (line[i] - '0');
        }
        self->status = status;
      }
    } else if (line == "\r\n" || line == "\n") {
      // The blank line after an interim head such as 103 does not end the wait, since the final
      // response is still to come. An unreadable status of 0 does end it.
      if (self->status >= 200 || self->status < 100) self->head_done = true;
    } else {
      auto colon = line.find(':');
      // Names are stored in lower case, which header() relies on. Repeated fields stay separate
      // entries in arrival order.
      if (colon != std::string_view::npos)
        self->headers.emplace_back(ascii_lower(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
    }
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<State*>(user);
    std::size_t n = size * count;
    // With 1040000 bytes unread, a piece of 16384 would make 1056384, over the cap of 1048576, so
    // it is refused whole and libcurl keeps it for later. An empty buffer takes a piece of
    // whatever size, so the transfer can move on.
    if (self->unread() > 0 && self->unread() + n > kBufferCap) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // Drops the bytes already read before adding more; without this the buffer would grow with the
    // whole body.
    if (self->offset == self->buffer.size()) {
      self->buffer.clear();
      self->offset = 0;
    }
    self->buffer.append(data, n);
    return n;
  }

  void advance() {
    int running = 0;
    CURLMcode code = curl->multi_perform(multi, &running);
    // An error of the multi interface itself is turned into an ended transfer, with its text put
    // where failure_text looks first, so that waiting callers stop.
    if (code != CURLM_OK && !done) {
      done = true;
      result = CURLE_RECV_ERROR;
      std::snprintf(error_buffer, sizeof error_buffer, "%s", curl->multi_strerror(code));
    }
    int left = 0;
    // The transfer's own result comes only through this queue, so it is emptied after each step.
    while (CURLMsg* message = curl->multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        done = true;
        result = message->data.result;
      }
    }
  }

  // Runs the transfer until `ready` holds or the transfer ends; false when
  // `limit` passed first.
  template <class Ready>
  bool pump(Ready ready, Clock::time_point limit) {
    // A cancellable request looks at its flag often enough to end at once.
    const long long slice = cancel ? 50 : 1000;
    // The order matters: data that arrived in this round wins over a cancellation or a passed
    // limit. True can also mean that the transfer ended without `ready` holding, so callers check
    // which it was.
    for (;;) {
      advance();
      if (ready() || done) return true;
      if (cancelled()) return false;
      auto now = Clock::now();
      if (now >= limit) return false;
      // The cast cuts fractions, so 0.4 ms left would become 0 and the loop would spin; adding 1
      // prevents that. The slice then caps the wait: with 5000 ms left, a cancellable request
      // polls for at most 50.
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count() + 1;
      curl->multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(wait, slice)), nullptr);
    }
  }

  // The read limit starts anew with each wait while the deadline stays fixed: with a read limit of
  // 30 seconds and 10 left overall, the wait ends after 10.
  Clock::time_point limit_from(Clock::time_point start) const {
    auto limit = start + read_timeout;
    if (deadline && *deadline < limit) return *deadline;
    return limit;
  }

  bool cancelled() const { return cancel && cancel->load(std::memory_order_acquire); }

  // Why the wait ended without data: the overall deadline or the read limit.
  std::string timeout_text() const {
    if (cancelled()) return "the request was cancelled";
    // The deadline is named only when there is a total limit to quote; otherwise the text falls
    // back to the read limit.
    if (deadline && Clock::now() >= *deadline && total_limit)
      return "the download did not finish within " + seconds_text(*total_limit);
    return "no data arrived for " + seconds_text(read_timeout);
  }

  std::string failure_text() const {
    // libcurl reports a response head over its 100 KB limit as out of memory.
    if (result == CURLE_OUT_OF_MEMORY && !head_done) return "the server's response headers are too large";
    // The buffer's text tells more about this transfer than the general text for the code, but it
    // can be empty.
    if (error_buffer[0]) return error_buffer;
    return curl->easy_strerror(result);
  }
};

HttpResponse::HttpResponse(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const { return state_->status; }
const HttpHeaderList& HttpResponse::headers() const { return state_->headers; }

// The comparison is exact, so `name` must be in lower case. The first of repeated fields is
// answered, and the view points into this response's own storage.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : state_->headers)
    if (key == name) return std::string_view(value);
  return std::nullopt;
}

std::optional<std::uint64_t> HttpResponse::content_length() const {
  auto text = header("content-length");
  // Nineteen digits at most, because 9999999999999999999 still fits in 64 bits while twenty digits
  // may not. A sign, space or comma also gives no length.
  if (!text || text->empty() || text->size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Returns as soon as some bytes are there, often fewer than `size`. For a nonzero `size`, 0 means
// the body ended properly.
Result<std::size_t> HttpResponse::read(char* out, std::size_t size) {
  State& s = *state_;
  if (size == 0) return 0;
  for (;;) {
    if (s.unread() > 0) {
      std::size_t n = std::min(size, s.unread());
      std::memcpy(out, s.buffer.data() + s.offset, n);
      s.offset += n;
      return n;
    }
    if (s.paused) {
      // Hands the bytes curl held back to on_body, which now has room.
      s.paused = false;
      // `paused` is cleared before this call because easy_pause may run on_body before it returns,
      // and that may set the flag again.
      s.curl->easy_pause(s.easy, CURLPAUSE_CONT);
      continue;
    }
    // Reached only with the buffer empty, so a transfer that broke midway still delivers what had
    // arrived before its error is reported.
    if (s.done) {
      if (s.result != CURLE_OK) return std::unexpected(error_new("download_read", s.failure_text()));
      return 0;
    }
    // Running out of time does not mark the transfer as ended; a later read would wait again with
    // a new read limit.
    if (!s.pump([&] { return s.unread() > 0 || s.paused; }, s.limit_from(Clock::now())))
      return std::unexpected(error_new("download_read", s.timeout_text()));
  }
}

// The variable for the address's own scheme comes before all_proxy. An empty answer means a direct
// connection.
std::string http_proxy_for(const url::Url& address, const HttpOptions& options) {
  std::optional<std::string> proxy;
  if (address.scheme() == "https")
    proxy = environment_pair(options, "https_proxy", "HTTPS_PROXY");
  else
    proxy = environment_pair(options, "http_proxy", "HTTP_PROXY");
  if (!proxy) proxy = environment_pair(options, "all_proxy", "ALL_PROXY");
  return proxy.value_or("");
}

// Answers as soon as the final head is in, whatever its status: a 404 or a redirect is a success
// here and left to the caller. An early return frees the handles and headers made so far through
// State's destructor.
Result<HttpResponse> http_get(const url::Url& address, const RequestHeaderSet& headers, const HttpOptions& options,
                              std::optional<Clock::time_point> deadline) {
  auto client_error = [](std::string text) { return std::unexpected(error_new("http_client", std::move(text))); };
  std::string unavailable;
  const CurlLibrary* curl = curl_library(&unavailable);
  if (!curl) return client_error("The HTTP client is not available: " + unavailable);
  auto state = std::make_unique<HttpResponse::State>();
  HttpResponse::State& s = *state;
  s.curl = curl;
  s.read_timeout = options.read_timeout;
  s.cancel = options.cancel;
  s.deadline = deadline;
  s.total_limit = options.total_limit;
  s.multi = s.curl->multi_init();
  s.easy = s.curl->easy_init();
  if (!s.multi || !s.easy) return client_error("The HTTP client could not be created.");

  for (const auto& [name, value] : headers) {
    // "name;" sends an empty value; "name:" would remove the header.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    // A failed append returns null and leaves the old list intact, so `header_list` is replaced
    // only on success and the destructor can still free it.
    curl_slist* next = s.curl->slist_append(s.header_list, line.c_str());
    if (!next) return client_error("The HTTP client could not hold the request headers.");
    s.header_list = next;
  }

  std::string proxy = http_proxy_for(address, options);
  std::optional<std::string> no_proxy = environment_pair(options, "no_proxy", "NO_PROXY");

  // The fragment is the client's own business; it never travels.
  std::string target = url::url_serialize(address, true);
  CURL* e = s.easy;
  bool set = true;
  // After the first failure the remaining options are skipped, and one check below reports it.
  // setopt is variadic, so numbers must be passed as long, hence the L suffixes and the cast.
  auto opt = [&](CURLoption option, auto value) { set = set && s.curl->easy_setopt(e, option, value) == CURLE_OK; };
  opt(CURLOPT_URL, target.c_str());
  opt(CURLOPT_HTTPGET, 1L);
  opt(CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect comes back as an ordinary response, so that download_open can apply its own rules
  // to each hop.
  opt(CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process when
  // several threads make requests.
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  opt(CURLOPT_SSL_VERIFYPEER, 1L);
  opt(CURLOPT_SSL_VERIFYHOST, 2L);
  // Body bytes are passed on as the server sent them, without decompression.
  opt(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // Without this, a proxy's own "200" answer to CONNECT would reach on_header and set `head_done`
  // before the server had replied.
  opt(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  opt(CURLOPT_BUFFERSIZE, kReceiveBuffer);
  opt(CURLOPT_ERRORBUFFER, s.error_buffer);
  opt(CURLOPT_HEADERFUNCTION, &HttpResponse::State::on_header);
  opt(CURLOPT_HEADERDATA, &s);
  opt(CURLOPT_WRITEFUNCTION, &HttpResponse::State::on_body);
  opt(CURLOPT_WRITEDATA, &s);
  // Set even when empty: an empty string tells libcurl to use no proxy, whereas leaving the option
  // out would let it read the proxy variables itself.
  opt(CURLOPT_PROXY, proxy.c_str());
  if (no_proxy) opt(CURLOPT_NOPROXY, no_proxy->c_str());
  // libcurl copies string options, so the temporary may die after the call. A user agent among the
  // source's headers takes precedence.
  if (!headers.contains("user-agent")) opt(CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  if (s.header_list) opt(CURLOPT_HTTPHEADER, s.header_list);
  if (!options.ca_pem.empty()) {
    // The copy flag makes libcurl keep its own certificate bytes, so the caller's options need not
    // outlive this call.
    curl_blob blob{const_cast<char*>(options.ca_pem.data()), options.ca_pem.size(), CURL_BLOB_COPY};
    opt(CURLOPT_CAINFO_BLOB, &blob);
  }
  if (!set) return client_error("The HTTP client could not be configured.");
  if (s.curl->multi_add_handle(s.multi, s.easy) != CURLM_OK) return client_error("The HTTP client could not start a request.");

  auto failed = [&](std::string description) {
    return std::unexpected(error_new(
        "download_failed", "Could not download from " + std::string(address.hostname()) + ": " + description));
  };
  // This wait covers connecting as well as the head, so the read limit bounds both together,
  // beside the separate connect timeout.
  if (!s.pump([&] { return s.head_done; }, s.limit_from(Clock::now()))) return failed(s.timeout_text());
  // The transfer ended before a head was complete. If it failed after the head, the response is
  // still returned and read reports the error.
  if (!s.head_done) {
    if (s.result != CURLE_OK) return failed(s.failure_text());
    return failed("the server sent no response");
  }
  return HttpResponse(std::move(state));
}

}  // namespace quenlow
