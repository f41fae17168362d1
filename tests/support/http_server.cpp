/*
 * Serves scripted HTTP/1.1 answers on a loopback port, in plain text or over TLS with certificates
 * made in memory. One thread accepts connections and gives each its own worker, which reads one
 * request head, records it, picks a handler and writes the response in pieces, pausing or stalling
 * where the response says so. The routes, the request log, the worker list and the open
 * descriptors share one mutex. Shutdown depends on order: the flag and stop_fd wake the pollers,
 * the acceptor is joined, open sockets are shut down, and the workers are joined last.
 */
#include "support/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace quenlow::test {

namespace {

// ---- test certificates --------------------------------------------------------

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyPtr key_make() {
  KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  require(key != nullptr, "key");
  return key;
}

// The context gives OpenSSL the certificates that computed values need: "hash" is taken from the
// key in cert, "keyid" from the subject key identifier of issuer. Both must already be set when
// this is called.
void extension_add(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  require(ext != nullptr, "extension");
  // X509_add_ext stores a copy, so ext is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer makes the certificate self-signed: signer is then the certificate itself, and
// issuer_key has to be its own key.
CertPtr cert_make(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca) {
  CertPtr cert(X509_new(), &X509_free);
  require(cert != nullptr, "certificate");
  // Versions count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // An hour in the past, so a new certificate is already valid to a clock that runs a little
  // behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 30);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (ca) {
    extension_add(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    extension_add(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    extension_add(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    extension_add(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    extension_add(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    extension_add(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    extension_add(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    extension_add(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers the fields and extensions set above.
  require(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signature");
  return cert;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own buffer, so the text is copied out before BIO_free.
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

// One CA and one server certificate per test process.
struct TestPki {
  // Members are initialised in declaration order, so the CA's key and certificate must stand above
  // the server certificate they sign.
  KeyPtr ca_key = key_make();
  CertPtr ca_cert = cert_make(ca_key.get(), "Quenlow Test CA", nullptr, ca_key.get(), 1, true);
  KeyPtr server_key = key_make();
  CertPtr server_cert = cert_make(server_key.get(), "127.0.0.1", ca_cert.get(), ca_key.get(), 2, false);
  std::string ca_pem = pem_of(ca_cert.get());
};

TestPki& test_pki() {
  static TestPki pki;
  return pki;
}

// ---- connections ------------------------------------------------------------

class Connection {
 public:
  // Borrows fd: SSL_set_fd does not take ownership, and the worker in accept_loop closes it once
  // this object is gone.
  Connection(int fd, SSL_CTX* tls) : fd_(fd) {
    if (tls) {
      ssl_ = SSL_new(tls);
      SSL_set_fd(ssl_, fd);
    }
  }
  ~Connection() {
    if (ssl_) SSL_free(ssl_);
  }
  bool handshake() { return !ssl_ || SSL_accept(ssl_) == 1; }
  long receive(char* out, std::size_t size) {
    if (ssl_) return SSL_read(ssl_, out, static_cast<int>(size));
    return ::recv(fd_, out, size, 0);
  }
  bool send_all(const char* data, std::size_t size) {
    while (size > 0) {
      // Capped at 1 MiB because SSL_write takes an int; a short write goes round again with the
      // rest.
      long n = ssl_ ? SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)))
                    : ::send(fd_, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  // Sends the TLS end-of-data alert, which lets a client tell a complete response from a
  // connection cut short. Stalled and broken-off responses return before reaching it.
  void close_notify() {
    if (ssl_) SSL_shutdown(ssl_);
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
};

// Generated bodies are sent straight from this: generated_byte(n) for n in
// [offset, offset + kPatternPiece) starts at pattern[offset % 26].
constexpr std::uint64_t kPatternPiece = 1 << 20;
const std::string& generated_pattern() {
  static const std::string pattern = [] {
    // The 26 spare bytes let a full piece start at any offset from 0 to 25 without running past
    // the end.
    std::string text(kPatternPiece + 26, ' ');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = generated_byte(i);
    return text;
  }();
  return pattern;
}

std::string reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
  }
}

}  // namespace

// The comparison is exact and the first match wins. read_request stores names in lower case, so
// ask for "content-type", not "Content-Type".
std::optional<std::string> HttpTestRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return std::nullopt;
}

struct HttpTestServer::Impl {
  int listener = -1;
  int stop_fd = -1;
  SSL_CTX* tls = nullptr;
  std::thread acceptor;
  mutable std::mutex mutex;
  std::vector<std::thread> workers;
  std::set<int> open_fds;
  std::map<std::string, HttpTestHandler> routes;
  HttpTestHandler fallback;
  std::vector<HttpTestRequest> requests;
  std::atomic<bool> stopping{false};

  // Waits until the client goes away or the server stops; false when stopping.
  bool wait_a_while(int fd, std::chrono::milliseconds pause) {
    // With no events requested for fd, poll still reports POLLHUP and POLLERR, so mere incoming
    // data does not cut the pause short.
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, 0, 0}};
    ::poll(fds, 2, static_cast<int>(pause.count()));
    return !stopping.load() && !(fds[1].revents & (POLLHUP | POLLERR));
  }
  // Holds the connection open without sending until the client leaves or the server stops.
  // Incoming bytes are read and dropped, since unread ones would make poll return at once each
  // time.
  void stall(int fd) {
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, POLLIN, 0}};
    while (!stopping.load()) {
      if (::poll(fds, 2, -1) > 0) {
        if (fds[0].revents) return;
        if (fds[1].revents) {
          char scratch[512];
          if (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) <= 0) return;
        }
      }
    }
  }

  std::optional<HttpTestRequest> read_request(Connection& conn) {
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      long n = conn.receive(chunk, sizeof chunk);
      // The size is tested before the append, so a head can outgrow 65536 by up to one chunk and
      // still be accepted if that chunk completes it.
      if (n <= 0 || head.size() > 65536) return std::nullopt;
      head.append(chunk, static_cast<std::size_t>(n));
    }
    // Bytes after the blank line, such as the start of a body, are dropped here.
    head.resize(head.find("\r\n\r\n"));
    HttpTestRequest request;
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    auto s1 = first.find(' ');
    auto s2 = first.find(' ', s1 + 1);
    if (s1 == std::string::npos || s2 == std::string::npos) return std::nullopt;
    request.method = first.substr(0, s1);
    // For "GET /a?x=1 HTTP/1.1", s1 is 3 and s2 is 10, so the target is the 6 characters from
    // index 4: "/a?x=1".
    request.target = first.substr(s1 + 1, s2 - s1 - 1);
    std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
      std::size_t end = head.find("\r\n", at);
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(at, end - at);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::size_t v = colon + 1;
        while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
        request.headers.emplace_back(name, line.substr(v));
      }
      at = end + 2;
    }
    return request;
  }

  // The path without its query is tried first, so a route on "/a" also answers "/a?x=1" and hides
  // a route registered for that full target. The handler is returned as a copy and runs after the
  // lock is released, so it may call back into the server.
  HttpTestHandler handler_for(const std::string& target) {
    std::lock_guard lock(mutex);
    std::string path = target.substr(0, target.find('?'));
    if (auto it = routes.find(path); it != routes.end()) return it->second;
    if (auto it = routes.find(target); it != routes.end()) return it->second;
    return fallback;
  }

  void serve(int fd) {
    Connection conn(fd, tls);
    if (!conn.handshake()) return;
    auto request = read_request(conn);
    if (!request) return;
    {
      std::lock_guard lock(mutex);
      // Logged before the handler runs, so a request whose response stalls still shows up in
      // requests().
      requests.push_back(*request);
    }
    HttpTestHandler handler = handler_for(request->target);
    HttpTestResponse response = handler ? handler(*request) : HttpTestResponse{.status = 404, .body = "not found"};
    if (response.stall_before_head) return stall(fd);

    std::uint64_t size = response.generated_size ? *response.generated_size : response.body.size();
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_of(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    // declared_length may differ from what is really sent, which makes a body look cut short or
    // too long. With no length declared, the client finds the end by the close of the connection.
    if (response.declare_length)
      head += "Content-Length: " + std::to_string(response.declared_length.value_or(size)) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!conn.send_all(head.data(), head.size())) return;

    const std::string& pattern = generated_pattern();
    std::uint64_t sent = 0;
    while (sent < size) {
      if (response.stall_after && sent >= *response.stall_after) return stall(fd);
      std::uint64_t take = std::min<std::uint64_t>({response.piece_size, size - sent, kPatternPiece});
      // Trims the last piece so that the stall falls on the exact byte: stall_after 10 with
      // piece_size 4 sends 4, 4 and 2.
      if (response.stall_after) take = std::min<std::uint64_t>(take, *response.stall_after - sent);
      // After 1048576 generated bytes sent % 26 is 22, so the next piece starts at pattern[22] and
      // the sequence carries on unbroken.
      const char* piece = response.generated_size ? pattern.data() + sent % 26 : response.body.data() + sent;
      if (!conn.send_all(piece, take)) return;
      sent += take;
      if (response.piece_pause.count() > 0 && sent < size && !wait_a_while(fd, response.piece_pause)) return;
    }
    // When stall_after equals size the loop ends before its own check, so a full body, or an empty
    // one with stall_after 0, stalls here.
    if (response.stall_after && sent >= *response.stall_after) return stall(fd);
    conn.close_notify();
  }

  void accept_loop() {
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {listener, POLLIN, 0}};
    while (!stopping.load()) {
      if (::poll(fds, 2, -1) <= 0) continue;
      if (fds[0].revents) return;
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      // Inserted before the worker exists, and erased by the worker before it closes fd, so a
      // number in open_fds is never one the system has since reused.
      open_fds.insert(fd);
      workers.emplace_back([this, fd] {
        serve(fd);
        {
          std::lock_guard inner(mutex);
          open_fds.erase(fd);
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
      });
    }
  }
};

HttpTestServer::HttpTestServer(Mode mode) : impl_(std::make_unique<Impl>()) {
  // SSL_write has no counterpart to MSG_NOSIGNAL, so a client hanging up mid-write could otherwise
  // end the test process. The setting holds for the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  if (mode == Mode::https) {
    TestPki& pki = test_pki();
    impl_->tls = SSL_CTX_new(TLS_server_method());
    if (!impl_->tls || SSL_CTX_use_certificate(impl_->tls, pki.server_cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(impl_->tls, pki.server_key.get()) != 1)
      throw std::runtime_error("test server: TLS context");
  }
  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(impl_->listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, so the system picks a free port, which getsockname then reports.
  if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl_->listener, 64) != 0)
    throw std::runtime_error("test server: bind");
  socklen_t length = sizeof address;
  ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Must exist before the acceptor starts, because accept_loop copies it into its poll set once.
  impl_->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
  // Raised before the write, so a thread woken by stop_fd finds it set. Nothing reads the eventfd,
  // so it stays readable and wakes each later poll as well.
  impl_->stopping = true;
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(impl_->stop_fd, &one, sizeof one);
  impl_->acceptor.join();
  {
    std::lock_guard lock(impl_->mutex);
    // Unblocks workers waiting in a socket read or write, which do not watch stop_fd.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mutex);
    // Moved out so the joins run without the lock: a worker takes the mutex to erase its
    // descriptor before it ends.
    workers.swap(impl_->workers);
  }
  for (auto& worker : workers) worker.join();
  ::close(impl_->listener);
  ::close(impl_->stop_fd);
  if (impl_->tls) SSL_CTX_free(impl_->tls);
}

void HttpTestServer::route(const std::string& path, HttpTestHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(handler);
}

void HttpTestServer::route(const std::string& path, HttpTestResponse response) {
  // The response is captured by value, so later requests get the same answer whatever the caller
  // does with its own object.
  route(path, [response](const HttpTestRequest&) { return response; });
}

void HttpTestServer::fallback(HttpTestHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(handler);
}

std::string HttpTestServer::url(const std::string& path) const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

const std::string& HttpTestServer::ca_pem() const { return test_pki().ca_pem; }

std::vector<HttpTestRequest> HttpTestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

HttpTestResponse HttpTestServer::echo_headers(const HttpTestRequest& request) {
  nlohmann::json object = nlohmann::json::object();
  // A repeated header keeps its last value here, while HttpTestRequest::header returns the first.
  for (const auto& [name, value] : request.headers) object[name] = value;
  return HttpTestResponse{.status = 200, .body = object.dump()};
}

}  // namespace quenlow::test
