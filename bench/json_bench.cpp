// Record layer vs plain nlohmann-json on a generated 50 MB document, and
// nlohmann's check of a text before it is read: one pass against pieces on
// the usable cores.
#include <chrono>
#include <cstdio>
#include <string>

#include "bench_support.hpp"
#include "bench_catalogue.hpp"
#include "core/json/json.hpp"
#include "core/json/source.hpp"
#include "core/parallel.hpp"

using namespace quenlow;
using namespace quenlow::json;

using quenlow::bench::seconds_since;

namespace {

// Prints one row for each record count. The fastest of 15 rounds counts for both ways, so a pause
// in one round does not spoil the figure.
void check_pieces() {
  // At most 8 cores, even on a larger machine; the header line prints this number.
  const unsigned threads = std::min(8u, usable_cores());
  std::printf("\nchecking a text before reading it, best of 15 (ms), %u cores\n", threads);
  std::printf("%8s | %9s %9s %6s\n", "MB", "one pass", "pieces", "ratio");
  for (std::size_t records : {1200u, 12000u, 120000u}) {
    bench::Catalogue catalogue;
    for (std::size_t i = 0; i < records; ++i) catalogue.items.push_back(bench::catalogue_item(static_cast<int>(i)));
    std::string text = to_json_pretty(catalogue);
    // Start values in seconds, far above a real run, so the first round replaces them.
    double whole = 1e9, pieces = 1e9;
    for (int r = 0; r < 15; ++r) {
      auto start = std::chrono::steady_clock::now();
      bool ok = document_validate_pieces(text, 0, 1).has_value();
      whole = std::min(whole, seconds_since(start));
      start = std::chrono::steady_clock::now();
      // The call stands left of && so that it runs, and is timed, even when the one-pass check has
      // failed.
      ok = document_validate(text).has_value() && ok;
      pieces = std::min(pieces, seconds_since(start));
      if (!ok) std::printf("check failed!\n");
    }
    // Below 1 the pieces win: 10 ms in one pass and 4 ms in pieces prints 0.40x.
    std::printf("%8.1f | %9.2f %9.2f %5.2fx\n", text.size() / 1e6, whole * 1000, pieces * 1000, pieces / whole);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "check") return check_pieces(), 0;
  bench::Catalogue catalogue;
  std::size_t approx = 0;
  // The size is estimated at 330 bytes a record, which stops the loop after 158,876 records
  // (52,428,800 / 330, rounded up). The real size is measured from the text and printed below.
  for (int i = 0; approx < 50u * 1024 * 1024; ++i) {
    catalogue.items.push_back(bench::catalogue_item(i));
    approx += 330;
  }
  std::string text = to_json_pretty(catalogue);
  std::printf("document: %.1f MB, %zu records\n", text.size() / 1048576.0, catalogue.items.size());

  const int rounds = 3;
  double ours = 1e9, plain = 1e9;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    auto parsed = from_json<bench::Catalogue>(text);
    std::string out = to_json_pretty(*parsed);
    // Taken before the round-trip comparison and while parsed and out are still alive, so neither
    // comparing nor freeing them counts. The nlohmann half is timed the same way.
    ours = std::min(ours, seconds_since(start));
    if (out != text) std::printf("round trip differs!\n");

    start = std::chrono::steady_clock::now();
    auto value = nlohmann::json::parse(text);
    std::string dumped = value.dump(2);
    plain = std::min(plain, seconds_since(start));
  }
  std::printf("record layer read+write: %.3f s\n", ours);
  std::printf("plain nlohmann parse+dump: %.3f s\n", plain);
  std::printf("ratio: %.2fx (target <= 1.5x)\n", ours / plain);
  check_pieces();
}
