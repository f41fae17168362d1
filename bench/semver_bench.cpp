// Parses and tests 1,000,000 version/range pairs and prints the cost per operation.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/semver/semver.hpp"

using namespace quenlow::semver;

namespace {

// Texts shaped like the dependency ranges and versions found in VPM listings.
std::vector<std::string> make_versions(std::mt19937& rng, std::size_t count) {
  // Four of the nine entries are empty, so about 4 in 9 versions carry no prerelease tag.
  static const char* pre[] = {"", "", "", "", "-beta.1", "-rc.2", "-alpha", "-beta.12", "-preview.3"};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(std::to_string(rng() % 4) + "." + std::to_string(rng() % 12) + "." + std::to_string(rng() % 20) +
                  pre[rng() % std::size(pre)]);
  return out;
}

// Draws a version with major 0 to 3 and wraps it in one of eight equally likely range forms. Upper
// bounds and second alternatives take a major from 4 to 7, so a bounded range is never empty: the
// highest lower bound gives ">=3.11.19 <4.0.0" at the tightest.
std::vector<std::string> make_ranges(std::mt19937& rng, std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string v = std::to_string(rng() % 4) + "." + std::to_string(rng() % 12) + "." + std::to_string(rng() % 20);
    switch (rng() % 8) {
      case 0: out.push_back("^" + v); break;
      case 1: out.push_back("~" + v); break;
      case 2: out.push_back(">=" + v); break;
      case 3: out.push_back(">=" + v + " <" + std::to_string(rng() % 4 + 4) + ".0.0"); break;
      case 4: out.push_back(v); break;
      case 5: out.push_back("^" + v + " || ^" + std::to_string(rng() % 4 + 4) + ".0.0-beta.1"); break;
      case 6: out.push_back(std::to_string(rng() % 4) + ".x"); break;
      default: out.push_back(v + " - " + std::to_string(rng() % 4 + 4) + ".2"); break;
    }
  }
  return out;
}

// Runs body once and divides the elapsed time by ops, so ops must equal the number of iterations
// body makes and must not be zero. Loop and indexing overhead is part of the figure.
template <class F>
double ns_per_op(std::size_t ops, F&& body) {
  auto start = std::chrono::steady_clock::now();
  body();
  std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / static_cast<double>(ops);
}

}  // namespace

int main() {
  constexpr std::size_t kPairs = 1'000'000;
  // The fixed seed gives a build the same texts on each run. Both makers draw from this one
  // engine, so swapping their calls changes the inputs.
  std::mt19937 rng(7);
  std::vector<std::string> versions = make_versions(rng, 4096);
  std::vector<std::string> ranges = make_ranges(rng, 4096);

  std::size_t satisfied = 0, failed = 0;
  double pair_ns = ns_per_op(kPairs, [&] {
    for (std::size_t i = 0; i < kPairs; ++i) {
      auto version = version_parse(versions[i % versions.size()]);
      // 7 shares no factor with 4096, so the stride reaches every range; i = 1 pairs version 1
      // with range 7. The pairs repeat after 4096 iterations.
      auto range = range_parse(ranges[(i * 7) % ranges.size()]);
      if (!version || !range) {
        ++failed;
        continue;
      }
      satisfied += range_satisfies(*range, *version);
    }
  });

  std::vector<Version> parsed_versions;
  std::vector<Range> parsed_ranges;
  // Parsing happens outside the clock, so the next figure covers the test alone.
  for (const std::string& v : versions) parsed_versions.push_back(*version_parse(v));
  for (const std::string& r : ranges) parsed_ranges.push_back(*range_parse(r));
  std::size_t hits = 0;
  // The indices match the first loop, so hits equals satisfied when nothing was refused.
  double test_ns = ns_per_op(kPairs, [&] {
    for (std::size_t i = 0; i < kPairs; ++i)
      hits += range_satisfies(parsed_ranges[(i * 7) % parsed_ranges.size()], parsed_versions[i % parsed_versions.size()]);
  });
  constexpr std::size_t kIntersections = 200'000;
  std::size_t text_bytes = 0;
  double intersect_ns = ns_per_op(kIntersections, [&] {
    for (std::size_t i = 0; i < kIntersections; ++i) {
      // 12 * i + 5 is odd, so the two indices never coincide modulo 4096: i = 0 intersects ranges
      // 0 and 5.
      Range both = range_intersect(parsed_ranges[i % parsed_ranges.size()], parsed_ranges[(i * 13 + 5) % parsed_ranges.size()]);
      text_bytes += range_canonical(both).size();
    }
  });

  // Printing the totals also keeps the timed results in use, so the compiler cannot drop the work.
  std::printf("parse version + parse range + test: %.1f ns per pair (%zu pairs, %zu satisfied, %zu refused)\n", pair_ns,
              kPairs, satisfied, failed);
  std::printf("test only (parsed inputs):          %.1f ns per pair (%zu satisfied)\n", test_ns, hits);
  std::printf("intersect + canonical text:         %.1f ns per pair (%zu text bytes)\n", intersect_ns, text_bytes);
  return failed == 0 ? 0 : 1;
}
