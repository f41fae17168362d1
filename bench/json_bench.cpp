// Record layer vs plain nlohmann-json on a generated 50 MB document.
#include <chrono>
#include <cstdio>
#include <string>

#include "bench_catalogue.hpp"
#include "core/json/json.hpp"

using namespace quenlow;
using namespace quenlow::json;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  bench::Catalogue catalogue;
  std::size_t approx = 0;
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
}
