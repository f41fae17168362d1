// Differential test against the npm `semver` package (tests/node), run once under node for all cases.
// Generated versions and ranges are compared for validity, canonical version text, precedence and
// satisfaction; each intersection is checked version by version against npm's answers for both
// inputs, and its canonical text against npm's reading of that text.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/semver/semver.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using namespace quenlow::semver;
using nlohmann::json;

namespace {

// Walks PATH in order and returns the first executable named node. Empty entries are skipped, and
// an empty path means none was found, which makes the test skip.
std::filesystem::path find_node() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::filesystem::path candidate = std::filesystem::path(dir) / "node";
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Random source of version and range texts. It reduces the engine's raw output by modulo instead
// of using the standard distributions, whose results differ between standard libraries. Each call
// advances the shared engine, so adding or moving one call changes every text generated after it.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must be positive, as 0 would divide by zero.
  int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }
  // The list must not be empty, because its size goes to below(). The result refers into the list,
  // so the list has to outlive it.
  template <class T>
  const T& pick(const std::vector<T>& items) { return items[static_cast<std::size_t>(below(static_cast<int>(items.size())))]; }

  // Repeated entries act as weights: "1" fills three of the nine common places. The rare list
  // surrounds 9007199254740991, the largest integer JavaScript holds exactly, and adds "01" for
  // the leading-zero rule.
  std::string number() {
    static const std::vector<std::string> common = {"0", "0", "1", "1", "1", "2", "2", "3", "10"};
    static const std::vector<std::string> rare = {"9007199254740991", "9007199254740990", "9007199254740992", "01", "123"};
    return chance(3) ? pick(rare) : pick(common);
  }
  std::string prerelease() {
    // One to three of these are joined by dots. Numbers, letters in both cases and mixtures such
    // as "1a" and "alpha0" exercise the rule that numeric identifiers compare as numbers and rank
    // below the others.
    static const std::vector<std::string> ids = {"alpha", "beta", "rc", "0", "1", "2", "10", "a-b", "1a", "Beta", "x", "alpha0", "-"};
    std::string text = pick(ids);
    for (int n = below(3); n > 0; --n) text += "." + pick(ids);
    return text;
  }
  // number() can return "01" or 9007199254740992, so a few results are invalid on purpose or by
  // chance; the comparisons cope with these by treating them as satisfying nothing.
  std::string version() {
    std::string text = number() + "." + number() + "." + number();
    if (chance(40)) text += "-" + prerelease();
    if (chance(8)) text += "+build." + number();
    return text;
  }
  // A version text as a listing might hold it: mostly valid, sometimes not.
  std::string version_text() {
    static const std::vector<std::string> odd = {"1.2", "1.2.3.4", "1.2.3-", "a.b.c", "=1.2.3", "V1.2.3", "1.2.3-01",
                                                 "1.2.3+", "1.2.3 -beta", "", " ", "1.2.3-beta..1", "v 1.2.3"};
    if (chance(4)) return pick(odd);
    std::string text = version();
    // The "v" goes on before the spaces, so both together give " v1.2.3" and not "v 1.2.3", which
    // is in the odd list.
    if (chance(5)) text = "v" + text;
    if (chance(3)) text = " " + text + "\t";
    // No-break and ideographic space: JavaScript counts both as white space, while a check for
    // ASCII spaces would miss them.
    if (chance(1)) text = "\u00a0" + text + "\u3000";
    return text;
  }

  // A partial version or x-range: "1", "1.x", "1.2.*", "1.2.3-beta", ...
  std::string xrange() {
    static const std::vector<std::string> wild = {"x", "X", "*"};
    int parts = 1 + below(3);
    // Full three-part versions come up in about 60% of cases: one third of the remaining 60%, plus
    // these 40%.
    if (chance(40)) parts = 3;
    std::string text;
    bool wildcard = false;
    for (int i = 0; i < parts; ++i) {
      if (i) text += ".";
      // After one wildcard the next part is usually a wildcard too. The other 30% give texts such
      // as "1.x.3", where a number follows a wildcard.
      if (chance(wildcard ? 70 : 12)) {
        text += pick(wild);
        wildcard = true;
      } else {
        text += number();
      }
    }
    // Needs all three parts, though one may be a wildcard, so "1.2.x-beta" can appear.
    if (parts == 3 && chance(35)) text += "-" + prerelease();
    if (chance(4)) text += "+meta";
    if (chance(4)) text = "v" + text;
    return text;
  }
  std::string term() {
    static const std::vector<std::string> ops = {"", "", "=", "<", "<=", ">", ">=", ">=", "<"};
    // Two in ten are caret ranges, two in ten tilde ranges, and the rest a plain operator or none.
    int kind = below(10);
    std::string space = chance(10) ? " " : "";
    if (kind < 2) return "^" + space + xrange();
    if (kind < 4) return (chance(30) ? "~>" : "~") + space + xrange();
    std::string op = pick(ops);
    // Without an operator the space is dropped, as it would only add to the separator before the
    // term.
    return op + (op.empty() ? "" : space) + xrange();
  }
  // Gives an empty text, a hyphen range, or one to three terms that must all hold.
  std::string alternative() {
    if (chance(3)) return "";
    if (chance(15)) return xrange() + " - " + xrange();
    std::string text = term();
    // The plain space fills eight of twelve places; the others test runs of spaces, tabs, line
    // breaks and the no-break space.
    static const std::vector<std::string> spaces = {" ", " ", " ", " ", " ", " ", " ", " ", "  ", "\t", "\n ", "\u00a0"};
    for (int n = below(3); n > 0; --n) text += pick(spaces) + term();
    return text;
  }
  std::string range() {
    static const std::vector<std::string> odd = {"1.x.3", "x.1", ">= =1.2.3", "~~1", "1 - 2 - 3", "- 1", "1.2.3 |", ">",
                                                 "^", "||", "* || 1.2.3-beta", ">=0.0.0 <=0.0.0-beta", "<0.0.0-0 || 1.x",
                                                 "~ >1.2.3", "> 1.2.3 < 2", "1.2.3 - =2.0.0-beta", "v 1 - 2"};
    if (chance(4)) return pick(odd);
    std::string text = alternative();
    // About 30% of ranges get one to three more alternatives. Some are joined without spaces, and
    // an alternative may be empty.
    for (int n = chance(30) ? 1 + below(3) : 0; n > 0; --n) text += (chance(10) ? "||" : " || ") + alternative();
    return text;
  }

 private:
  std::mt19937_64 rng_;
};

// Everything sent to node once, with indices into the shared version and range lists.
struct Batch {
  // Lists only grow, so an index handed out stays good and also finds the answer at the same place
  // in node's output.
  std::vector<std::string> versions;
  std::map<std::string, std::size_t> version_index;
  std::vector<std::string> ranges;
  std::map<std::string, std::size_t> range_index;
  std::vector<std::pair<std::size_t, std::size_t>> compare;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;  // range, version

  std::size_t version(const std::string& text) {
    // emplace offers the next free index and leaves a known text alone. The first "1.0.0" may get
    // 0; asking again returns 0 and adds nothing.
    auto [it, added] = version_index.emplace(text, versions.size());
    if (added) versions.push_back(text);
    return it->second;
  }
  std::size_t range(const std::string& text) {
    auto [it, added] = range_index.emplace(text, ranges.size());
    if (added) ranges.push_back(text);
    return it->second;
  }
  // Pairs are not merged like texts are. The returned position is where the answer will stand in
  // the output's "pairs".
  std::size_t pair(std::size_t r, std::size_t v) {
    pairs.emplace_back(r, v);
    return pairs.size() - 1;
  }
};

// Versions at and next to the ends of a range's intervals.
std::vector<std::string> edges(const Range& range) {
  std::vector<std::string> out;
  auto add = [&](const Version& v) {
    out.push_back(version_canonical(v));
    // Appending ".0" gives the very next version: nothing ranks between 1.2.3-beta and
    // 1.2.3-beta.0. This tells an inclusive bound from an exclusive one.
    if (!v.prerelease.empty()) out.push_back(version_canonical(Version{v.major, v.minor, v.patch, v.prerelease + ".0", {}}));
    // The check keeps the unsigned patch from wrapping around at 0.
    if (v.patch > 0) out.push_back(version_canonical(Version{v.major, v.minor, v.patch - 1, {}, {}}));
    // "0" is the lowest pre-release a version can have, so 1.2.3-0 stands at the very start of
    // 1.2.3's pre-releases.
    out.push_back(version_canonical(Version{v.major, v.minor, v.patch, "0", {}}));
  };
  for (const auto* list : {&range.releases(), &range.prereleases()})
    for (const VersionInterval& iv : *list) {
      add(iv.lo);
      // An interval without hi has no upper end.
      if (iv.hi) add(*iv.hi);
    }
  // Limits the pairs sent for ranges with many intervals. Releases come first, so the cut falls on
  // pre-release intervals before them.
  if (out.size() > 24) out.resize(24);
  return out;
}

// Counts every disagreement but keeps the text of the first 25, so one broad error does not flood
// the output.
struct Mismatches {
  std::size_t count = 0;
  std::vector<std::string> examples;
  void add(const std::string& what) {
    ++count;
    if (examples.size() < 25) examples.push_back(what);
  }
  std::string report() const {
    std::string text;
    for (const std::string& e : examples) text += "  " + e + "\n";
    return text;
  }
};

}  // namespace

// Runs in three steps: generate all texts and register them in the batch, ask node once, then
// compare the answers by index. Anything added to the batch after the input file is written would
// have no answer.
TEST(SemverNodeDifferential, AgreesWithNpmSemver) {
  std::filesystem::path node = find_node();
  std::filesystem::path script = std::filesystem::path(QUENLOW_SOURCE_DIR) / "tests/node/semver_oracle.js";
  if (node.empty()) GTEST_SKIP() << "node is not installed";
  if (!std::filesystem::exists(std::filesystem::path(QUENLOW_SOURCE_DIR) / "tests/node/node_modules/semver/package.json"))
    GTEST_SKIP() << "tests/node/node_modules is missing (run scripts/npm.sh)";

  // The fixed seed makes a failure repeatable. With another seed the minimum counts checked in
  // this test must still be reached.
  Generator gen(20240611);
  Batch batch;

  // A pool of valid versions for sampling, and texts that test the parser.
  std::vector<std::string> pool;
  for (int i = 0; i < 600; ++i) pool.push_back(gen.version());
  std::vector<std::size_t> version_texts;
  for (int i = 0; i < 2500; ++i) version_texts.push_back(batch.version(gen.version_text()));
  for (const std::string& v : pool) version_texts.push_back(batch.version(v));
  // Indices are drawn from version_texts and not from the merged list, so a text generated several
  // times is also compared more often.
  for (int i = 0; i < 4000; ++i)
    batch.compare.emplace_back(version_texts[static_cast<std::size_t>(gen.below(static_cast<int>(version_texts.size())))],
                               version_texts[static_cast<std::size_t>(gen.below(static_cast<int>(version_texts.size())))]);

  // Ranges, their satisfaction on sampled versions, and the same for their canonical text.
  struct RangeCase {
    // samples, pairs and canonical_pairs run in parallel: entry k of each belongs to the same
    // version. canonical_pairs stays empty if the text does not parse.
    std::string text;
    std::optional<Range> range;
    std::vector<std::size_t> samples;
    std::vector<std::size_t> pairs, canonical_pairs;
  };
  std::vector<RangeCase> cases;
  for (int i = 0; i < 2500; ++i) {
    RangeCase c;
    c.text = gen.range();
    batch.range(c.text);
    // A refused text stays in the batch, so npm is asked whether it refuses it too.
    if (Result<Range> parsed = range_parse(c.text)) c.range = *parsed;
    for (int k = 0; k < 10; ++k) c.samples.push_back(batch.version(gen.pick(pool)));
    // Random versions seldom hit a bound exactly, so the versions around each bound are added.
    if (c.range)
      for (const std::string& e : edges(*c.range)) c.samples.push_back(batch.version(e));
    for (std::size_t s : c.samples) c.pairs.push_back(batch.pair(batch.range(c.text), s));
    if (c.range) {
      // Our canonical text goes to npm as a range of its own, which shows whether npm reads it
      // with the meaning we gave it.
      std::size_t canonical = batch.range(range_canonical(*c.range));
      for (std::size_t s : c.samples) c.canonical_pairs.push_back(batch.pair(canonical, s));
    }
    cases.push_back(std::move(c));
  }

  // Intersections of valid ranges.
  struct InterCase {
    // a and b index cases, and may name the same one.
    std::size_t a, b;
    Range both;
    std::vector<std::size_t> samples;
    std::vector<std::size_t> pairs_a, pairs_b, pairs_both;
  };
  std::vector<std::size_t> valid;
  for (std::size_t i = 0; i < cases.size(); ++i)
    if (cases[i].range) valid.push_back(i);
  // Stops here if the parser refuses too much; with no valid range the draws below would call
  // below(0).
  ASSERT_GT(valid.size(), 1000u);
  std::vector<InterCase> inters;
  for (int i = 0; i < 2000; ++i) {
    InterCase c;
    c.a = valid[static_cast<std::size_t>(gen.below(static_cast<int>(valid.size())))];
    c.b = valid[static_cast<std::size_t>(gen.below(static_cast<int>(valid.size())))];
    c.both = range_intersect(*cases[c.a].range, *cases[c.b].range);
    for (int k = 0; k < 6; ++k) c.samples.push_back(batch.version(gen.pick(pool)));
    // The bounds of both inputs are sampled as well as those of the result, so a bound lost or
    // moved by the intersection still has versions around it.
    for (const Range* r : {&*cases[c.a].range, &*cases[c.b].range, &c.both})
      for (const std::string& e : edges(*r)) c.samples.push_back(batch.version(e));
    if (std::optional<Version> lowest = range_min_version(c.both)) c.samples.push_back(batch.version(version_canonical(*lowest)));
    // The inputs are looked up by their original text, so npm's answers for them do not depend on
    // our canonical form.
    std::size_t ra = batch.range(cases[c.a].text), rb = batch.range(cases[c.b].text);
    std::size_t rboth = batch.range(range_canonical(c.both));
    for (std::size_t s : c.samples) {
      c.pairs_a.push_back(batch.pair(ra, s));
      c.pairs_b.push_back(batch.pair(rb, s));
      c.pairs_both.push_back(batch.pair(rboth, s));
    }
    inters.push_back(std::move(c));
  }

  // One node run.
  test::TempDir dir;
  // Each std::pair becomes a two-element array, range index first in "pairs".
  json input = {{"versions", batch.versions}, {"ranges", batch.ranges}, {"compare", batch.compare}, {"pairs", batch.pairs}};
  test::write_file(dir / "input.json", input.dump());
  std::string command = "'" + node.string() + "' '" + script.string() + "' '" + (dir / "input.json").string() + "' > '" +
                        (dir / "output.json").string() + "'";
  // The command puts paths in single quotes, so a quote inside a path would end the quoting early.
  // This has to be checked before the command runs.
  for (const std::filesystem::path& p : {node, script, dir.path()})
    ASSERT_EQ(p.string().find('\''), std::string::npos) << "cannot quote " << p;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  json output = json::parse(test::read_file(dir / "output.json"));
  const json& answers = output["pairs"];
  ASSERT_EQ(answers.size(), batch.pairs.size());
  // Each pair has two answers. The first is compared with our reading of the original texts, the
  // second with our canonical texts; where they differ on an original text, the case is counted in
  // collapsed.
  auto npm_sets = [&](std::size_t pair) { return answers[pair][0].get<bool>(); };
  auto npm_package = [&](std::size_t pair) { return answers[pair][1].get<bool>(); };

  std::vector<std::optional<Version>> ours(batch.versions.size());
  Mismatches versions, order, validity, satisfaction, canonical, intersection;
  for (std::size_t i = 0; i < batch.versions.size(); ++i) {
    Result<Version> parsed = version_parse(batch.versions[i]);
    // Fills ours for the loops below, which look up versions by index and never parse them again.
    if (parsed) ours[i] = *parsed;
    // Using "(invalid)" for a refused text lets one comparison cover both validity and canonical
    // spelling.
    std::string mine = parsed ? version_canonical(*parsed) : "(invalid)";
    std::string theirs = output["versions"][i].is_null() ? "(invalid)" : output["versions"][i].get<std::string>();
    if (mine != theirs) versions.add("version \"" + batch.versions[i] + "\": ours " + mine + ", npm " + theirs);
  }
  for (std::size_t i = 0; i < batch.compare.size(); ++i) {
    auto [a, b] = batch.compare[i];
    // Only versions accepted by both sides can be ordered; a disagreement on validity was noted in
    // the loop above.
    if (!ours[a] || !ours[b] || output["compare"][i].is_null()) continue;
    int mine = version_compare(*ours[a], *ours[b]);
    // Reduces the result to -1, 0 or 1, the form of npm's answers.
    mine = mine < 0 ? -1 : mine > 0 ? 1 : 0;
    if (mine != output["compare"][i].get<int>())
      order.add("compare " + batch.versions[a] + " " + batch.versions[b] + ": ours " + std::to_string(mine));
  }
  for (std::size_t i = 0; i < batch.ranges.size(); ++i) {
    bool mine = range_parse(batch.ranges[i]).has_value();
    if (mine != output["ranges"][i].get<bool>())
      validity.add("range \"" + batch.ranges[i] + "\": ours " + (mine ? "valid" : "invalid"));
  }

  std::size_t collapsed = 0;
  for (const RangeCase& c : cases) {
    for (std::size_t k = 0; k < c.samples.size(); ++k) {
      const std::optional<Version>& v = ours[c.samples[k]];
      // A range or version that does not parse counts as not satisfied.
      bool mine = c.range && v && range_satisfies(*c.range, *v);
      if (mine != npm_sets(c.pairs[k]))
        satisfaction.add("\"" + batch.versions[c.samples[k]] + "\" in \"" + c.text + "\": ours " + (mine ? "yes" : "no"));
      if (npm_sets(c.pairs[k]) != npm_package(c.pairs[k])) ++collapsed;
      // The check of c.range comes first because canonical_pairs has no entries without it.
      if (c.range && npm_package(c.canonical_pairs[k]) != mine)
        canonical.add("\"" + batch.versions[c.samples[k]] + "\" in \"" + range_canonical(*c.range) + "\" (from \"" + c.text +
                      "\"): npm " + (mine ? "no" : "yes"));
    }
    if (c.range) {
      // Reading the canonical text again must give an equal range, which also covers versions that
      // were not sampled.
      Result<Range> again = range_parse(range_canonical(*c.range));
      if (!again || *again != *c.range) canonical.add("\"" + range_canonical(*c.range) + "\" does not read back");
    }
  }

  std::size_t empty = 0;
  for (const InterCase& c : inters) {
    if (range_is_empty(c.both)) ++empty;
    std::string both_text = range_canonical(c.both);
    Result<Range> again = range_parse(both_text);
    if (!again || *again != c.both) intersection.add("\"" + both_text + "\" does not read back");
    for (std::size_t k = 0; k < c.samples.size(); ++k) {
      const std::optional<Version>& v = ours[c.samples[k]];
      bool mine = v && range_satisfies(c.both, *v);
      // A version belongs to the intersection exactly when npm admits it in both inputs, so npm
      // needs no intersection of its own.
      bool theirs = npm_sets(c.pairs_a[k]) && npm_sets(c.pairs_b[k]);
      // Two checks in one: our range must agree with npm on the inputs, and npm must read our
      // canonical text the same way.
      if (mine != theirs || npm_package(c.pairs_both[k]) != mine)
        intersection.add("\"" + batch.versions[c.samples[k]] + "\" in \"" + cases[c.a].text + "\" and \"" + cases[c.b].text +
                         "\" as \"" + both_text + "\": ours " + (mine ? "yes" : "no") + ", npm " + (theirs ? "yes" : "no") +
                         ", npm on our text " + (npm_package(c.pairs_both[k]) ? "yes" : "no"));
    }
  }

  // These checks do not stop the test, so one run reports all six kinds of disagreement.
  EXPECT_EQ(versions.count, 0u) << versions.report();
  EXPECT_EQ(order.count, 0u) << order.report();
  EXPECT_EQ(validity.count, 0u) << validity.report();
  EXPECT_EQ(satisfaction.count, 0u) << satisfaction.report();
  EXPECT_EQ(canonical.count, 0u) << canonical.report();
  EXPECT_EQ(intersection.count, 0u) << intersection.report();
  // The generators must reach both outcomes often enough to mean something.
  EXPECT_GT(empty, 100u);
  // Intersections that admit something are needed too, or an implementation that returned only
  // empty ranges would go unnoticed.
  EXPECT_GT(inters.size() - empty, 300u);
  std::cout << "versions " << batch.versions.size() << ", ranges " << batch.ranges.size() << ", pairs " << batch.pairs.size()
            << ", empty intersections " << empty << "/" << inters.size()
            << ", answers where npm drops alternatives beside \"*\" " << collapsed << "\n";
}
