// Parses and serialises every valid input of the web-platform URL table
// 1,000 times, then has Node's URL do the same work and prints both times.
// Both sides run five batches and report the fastest, as the machine may
// be shared.
// Usage: url_bench [path/to/urltestdata.json] [rounds]
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/url/url.hpp"

namespace {

// Loads the table into pairs of input and optional base, times this library over them in-process,
// then passes the same list to a Node script through a temporary JSON file and reads its figure
// back from a pipe. An untimed run comes first, so the batches do not pay for cold caches. Both
// sides report nanoseconds per input, so the ratio does not depend on the size of the table.
struct Case {
  std::string input;
  std::optional<std::string> base;
};

// The first argument wins, then the folder in QUENLOW_FIXTURES_DIR, then a path relative to the
// source tree. The path is not checked here; main reports one it cannot open.
std::filesystem::path table_path(int argc, char** argv) {
  if (argc > 1) return argv[1];
  if (const char* dir = std::getenv("QUENLOW_FIXTURES_DIR")) return std::filesystem::path(dir) / "url/urltestdata.json";
  return std::filesystem::path(QUENLOW_SOURCE_DIR) / "../shared/fixtures/url/urltestdata.json";
}

// Returns 0 when Node gives no usable figure, which main prints as "not available".
double node_ns_per_op(const std::vector<Case>& cases, int rounds) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) return 0;
  nlohmann::json list = nlohmann::json::array();
  for (const Case& c : cases)
    list.push_back(nlohmann::json::array({c.input, c.base ? nlohmann::json(*c.base) : nlohmann::json(nullptr)}));
  std::filesystem::path file = std::filesystem::temp_directory_path() / ("url-bench-" + std::to_string(getpid()) + ".json");
  std::ofstream(file) << list.dump();
  std::string command = "node '" + std::string(QUENLOW_SOURCE_DIR) + "/tests/url/node/url_bench.js' '" +
                        file.string() + "' " + std::to_string(rounds);
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
  }
  std::filesystem::remove(file);
  // With exceptions turned off, empty or broken output parses to a discarded value, which is not
  // an object, so a failed script gives 0 instead of ending the benchmark.
  nlohmann::json result = nlohmann::json::parse(output, nullptr, false);
  return result.is_object() ? result.value("nsPerOp", 0.0) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path path = table_path(argc, argv);
  int rounds = argc > 2 ? std::atoi(argv[2]) : 1000;
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::vector<Case> cases;
  for (const nlohmann::json& entry : nlohmann::json::parse(in)) {
    // Entries that are not objects hold no case, and those marked as failures have nothing to
    // serialise.
    if (!entry.is_object() || entry.value("failure", false)) continue;
    Case c{entry["input"], std::nullopt};
    if (!entry["base"].is_null()) c.base = entry["base"].get<std::string>();
    cases.push_back(std::move(c));
  }

  // Summing the lengths and printing the total keeps the compiler from dropping the work as
  // unused.
  std::size_t sink = 0;
  auto run = [&](int count) {
    for (int r = 0; r < count; ++r) {
      for (const Case& c : cases) {
        std::optional<quenlow::url::Url> url =
            c.base ? quenlow::url::url_parse(c.input, *c.base) : quenlow::url::url_parse(c.input);
        if (url) sink += quenlow::url::url_serialize(*url).size();
      }
    }
  };
  run(std::max(1, rounds / 10));  // warm-up
  const int batch = std::max(1, rounds / 5);
  double ours = 1e300;
  for (int b = 0; b < 5; ++b) {
    auto start = std::chrono::steady_clock::now();
    run(batch);
    double elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    // At 1000 rounds a batch is 200 passes, so with 500 inputs the elapsed time is divided by
    // 100,000.
    ours = std::min(ours, elapsed / (static_cast<double>(batch) * static_cast<double>(cases.size())));
  }
  std::printf("%zu inputs x %d rounds (checksum %zu)\n", cases.size(), rounds, sink);
  std::printf("quenlow url_parse + url_serialize: %.1f ns/op\n", ours);
  double node = node_ns_per_op(cases, rounds);
  if (node > 0)
    std::printf("node new URL().href:               %.1f ns/op\nnode / quenlow: %.2fx\n", node, node / ours);
  else
    std::printf("node: not available\n");
  return 0;
}
