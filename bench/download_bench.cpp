// A 1 GB download from the loopback server: our client in constant memory
// next to `curl -o /dev/null` against the same server, in the same run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "catalog/download.hpp"
#include "support/http_server.hpp"

// Serves a response of kSize bytes from a server inside this process and fetches it in alternating
// rounds with our client and a curl child. The shortest time of each side is kept. The client's
// byte count comes back through a reference so main can compare it with kSize, and peak memory is
// sampled before and after the rounds.
extern char** environ;

using namespace quenlow;

using quenlow::bench::seconds_since;

namespace {

constexpr std::uint64_t kSize = 1000ull * 1000 * 1000;

// This is a high-water mark, in kilobytes on Linux, and does not fall when memory is freed.
// RUSAGE_SELF leaves out the curl child.
long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double ours(const std::string& address, std::uint64_t& received) {
  HttpOptions options;
  // Every name looked up through this callback comes back unset; curl is given --noproxy for its
  // part.
  options.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  auto start = std::chrono::steady_clock::now();
  auto response = download_open(address, {}, options);
  if (!response) {
    std::printf("download failed: %s\n", response.error().message.c_str());
    return 0;
  }
  // The same 128 KiB is overwritten by each read, so the loop never gathers the body.
  auto buffer = std::make_unique<char[]>(128 * 1024);
  received = 0;
  for (;;) {
    auto n = response->read(buffer.get(), 128 * 1024);
    if (!n) {
      std::printf("read failed: %s\n", n.error().message.c_str());
      return 0;
    }
    // Zero bytes marks the end of the body; a short read only adds its own count.
    if (*n == 0) break;
    received += *n;
  }
  return seconds_since(start);
}

double curl_reference(const std::string& address) {
  const char* argv[] = {"curl", "-s", "--noproxy", "*", "-o", "/dev/null", address.c_str(), nullptr};
  // The clock starts before the spawn, so curl's time includes starting and ending its process.
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return 0;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  return seconds_since(start);
}

}  // namespace

int main() {
  test::HttpTestServer server;
  server.route("/big", test::HttpTestResponse{.generated_size = kSize});
  std::string address = server.url("/big");

  long rss_before = peak_rss_kb();
  double best_ours = 1e9, best_curl = 1e9;
  std::uint64_t received = 0;
  for (int round = 0; round < 3; ++round) {
    best_ours = std::min(best_ours, ours(address, received));
    best_curl = std::min(best_curl, curl_reference(address));
  }
  long rss_after = peak_rss_kb();
  if (received != kSize) std::printf("received %llu bytes, expected %llu\n", (unsigned long long)received, (unsigned long long)kSize);
  std::printf("1 GB loopback download (best of 3)\n");
  std::printf("  ours (download_open + read): %6.2f s  %7.1f MB/s\n", best_ours, kSize / 1e6 / best_ours);
  std::printf("  curl -o /dev/null:           %6.2f s  %7.1f MB/s\n", best_curl, kSize / 1e6 / best_curl);
  // Throughput is the inverse of time, so curl's goes on top: 0.7 s against our 1.0 s gives 70%.
  std::printf("  ours / curl throughput:      %6.0f %%  (target >= 70 %%)\n", 100.0 * best_curl / best_ours);
  std::printf("  peak RSS: %ld KB before, %ld KB after (server included)\n", rss_before, rss_after);
}
