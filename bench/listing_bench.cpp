// Listing reads: the largest public listing and a generated 16 MB listing
// of 100,000 versions, next to the record layer and plain nlohmann-json on
// a plain document of the same size, all in this run.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "bench_catalogue.hpp"
#include "catalog/listing.hpp"
#include "core/json/json.hpp"

using namespace quenlow;

namespace {

// Best of a few rounds, in MB/s.
template <class F>
double rate(std::size_t bytes, F run) {
  // Seconds, set high so the first round replaces it. The shortest of five rounds gives the
  // highest rate.
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    auto start = std::chrono::steady_clock::now();
    run();
    // The callers' lambdas drop their result before they return, so freeing the parsed data is
    // part of each measured time.
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // Megabytes here are 10^6 bytes: 16,000,000 bytes in 0.1 s gives 160 MB/s.
  return bytes / 1e6 / best;
}

std::string generated_listing() {
  // 100 packages of 1,000 versions, manifests shaped like real ones (a
  // dependency and a minimum Unity), just under 16 MiB.
  std::string packages;
  for (int p = 0; p < 100; ++p) {
    std::string id = fmt::format("example.p{:03}", p);
    if (p) packages += ",";
    // In a format string {{ gives one brace, so this opens the package object and its versions
    // object.
    packages += fmt::format(R"("{}":{{"versions":{{)", id);
    for (int v = 0; v < 1000; ++v) {
      // Splitting v over two numbers keeps the versions of a package distinct: v = 234 in package
      // 7 becomes 2.34.7.
      std::string version = fmt::format("{}.{}.{}", v / 100, v % 100, p);
      if (v) packages += ",";
      packages += fmt::format(
          R"("{1}":{{"name":"{0}","version":"{1}","unity":"2022.3","url":"https://x.test/{0}/{1}.zip",)"
          R"("vpmDependencies":{{"example.base":"^1.0.0"}}}})",
          id, version);
    }
    // Appended without fmt, so these are two real braces, closing versions and then the package.
    packages += "}}";
  }
  return R"({"name":"Generated","id":"example.generated","packages":{)" + packages + "}}";
}

}  // namespace

int main() {
  std::filesystem::path fixtures = std::filesystem::path(QUENLOW_SOURCE_DIR) / ".." / "shared" / "fixtures" / "vpm";
  // The variable names the fixtures folder itself; the vpm folder below it is added here, as in
  // the default path.
  if (const char* dir = std::getenv("QUENLOW_FIXTURES_DIR")) fixtures = std::filesystem::path(dir) / "vpm";
  std::string largest_name, largest;
  if (std::filesystem::exists(fixtures)) {
    for (const auto& entry : std::filesystem::directory_iterator(fixtures)) {
      // Keeps the largest .json file seen so far. As largest starts empty, a file of 0 bytes is
      // skipped too, and of two files of equal size the first one found stays.
      if (entry.path().extension() != ".json" || entry.file_size() <= largest.size()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      largest = text.str();
      largest_name = entry.path().filename().string();
    }
  }

  std::string generated = generated_listing();
  // Just a message: the run goes on, and listing_validate below decides whether the text is
  // accepted.
  if (generated.size() > 16777216) std::printf("generated listing is over 16 MiB\n");
  // One check outside the clock. The timed calls throw their result away, so a refused listing has
  // to be caught here or the rate would describe an early exit.
  auto feed = listing_validate(generated);
  if (!feed) {
    std::printf("generated listing refused: %s\n", feed.error().message.c_str());
    return 1;
  }

  bench::Catalogue catalogue;
  // Grows the plain document until it is at least as long as the listing, so the rates compare
  // texts of similar size. Each test of the condition writes out the whole catalogue again, hence
  // the steps of 1,000 records; the limit of 1,000,000 records ends the loop in any case.
  for (int i = 0; json::to_json_pretty(catalogue).size() < generated.size() && i < 1000000; i += 1000) {
    for (int k = i; k < i + 1000; ++k) {
      catalogue.items.push_back(bench::catalogue_item(k));
    }
  }
  std::string plain = json::to_json_pretty(catalogue);

  if (!largest.empty()) {
    double ours = rate(largest.size(), [&] { (void)listing_validate(largest); });
    std::printf("%-32s %8.1f KB  listing_validate %7.1f MB/s\n", largest_name.c_str(), largest.size() / 1e3, ours);
  } else {
    std::printf("(no public listings found at %s)\n", fixtures.c_str());
  }
  double ours = rate(generated.size(), [&] { (void)listing_validate(generated); });
  std::printf("%-32s %8.1f MB  listing_validate %7.1f MB/s\n", "generated, 100,000 versions", generated.size() / 1e6, ours);
  // The same text read into records without listing_validate; the gap between the two rates is the
  // cost of the checks.
  double parse_only = rate(generated.size(), [&] { (void)json::from_json<Feed>(generated); });
  std::printf("%-32s %8.1f MB  records only     %7.1f MB/s  (parse without the checks)\n", "generated, 100,000 versions",
              generated.size() / 1e6, parse_only);
  double record = rate(plain.size(), [&] { (void)json::from_json<bench::Catalogue>(plain); });
  double nlohmann_rate = rate(plain.size(), [&] { auto v = nlohmann::json::parse(plain); (void)v; });
  std::printf("%-32s %8.1f MB  record layer     %7.1f MB/s\n", "plain JSON (foundation records)", plain.size() / 1e6, record);
  std::printf("%-32s %8.1f MB  nlohmann parse   %7.1f MB/s\n", "plain JSON (foundation records)", plain.size() / 1e6, nlohmann_rate);
}
