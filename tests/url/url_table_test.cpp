// The web-platform-tests URL tables: every parse result, component getter,
// origin and query pair list, plus the IDNA conformance table through the
// host parser.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>

#include "core/url/url.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using namespace quenlow::url;
using nlohmann::json;

namespace {

// CJK Unified Ideographs Extension J is newer than the system ICU's tables,
// which still call its characters unassigned.
const std::set<std::string> kIdnaSkips = {
    "\U0003293120.\u97F3.\uA8661.",
    "\U00032B9A9\uA369\u17D3.ss",
    "\U00032B9A9\uA369\u17D3.SS",
};

// The tables hold lone UTF-16 surrogates ("\\ud900"), which a URL object
// sees as U+FFFD; the JSON reader refuses them, so they are replaced first.
std::string replace_lone_surrogates(const std::string& text) {
  auto surrogate_at = [&](std::size_t i, char first, char last) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u' || (text[i + 2] | 0x20) != 'd') return false;
    char c = static_cast<char>(text[i + 3] | 0x20);
    return c >= first && c <= last;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    // A first half followed by a second half is one real character and is kept: 12 characters are
    // copied, 11 skipped here and one by the loop. This must be asked before the next branch,
    // whose range '8' to 'f' would also take the first half of a pair.
    if (surrogate_at(i, '8', 'b') && surrogate_at(i + 6, 'c', 'f')) {
      out.append(text, i, 12);
      i += 11;
    } else if (surrogate_at(i, '8', 'f')) {
      out += "\\ufffd";
      i += 5;
    } else {
      out.append(text, i, 2);
      ++i;
    }
  }
  return out;
}

std::optional<json> load_table(const std::string& name) {
  std::filesystem::path file = test::fixtures_dir() / "url" / name;
  if (!std::filesystem::exists(file)) return std::nullopt;
  return json::parse(replace_lone_surrogates(test::read_file(file)));
}

// Both keys must be present in `entry`, since operator[] on a const json object may not be used
// with a missing key. A null base means the input is parsed by itself.
std::optional<Url> parse_case(const json& entry) {
  std::string input = entry["input"];
  if (entry["base"].is_null()) return url_parse(input);
  return url_parse(input, entry["base"].get<std::string>());
}

// Describes how `url` differs from the expected components, or "".
std::string compare(const Url& url, const json& expected) {
  // Differences are gathered instead of stopping at the first, so one failure line shows each
  // component that is wrong. Each begins with a space because the caller puts it straight after
  // "base ...:".
  std::string diff;
  auto check = [&](const char* key, std::string_view actual) {
    if (expected[key].get<std::string>() != actual)
      diff += std::string(" ") + key + "=" + json(std::string(actual)).dump() + " want " + expected[key].dump();
  };
  check("href", url.href());
  check("protocol", url.protocol());
  check("username", url.username());
  check("password", url.password());
  check("host", url.host());
  check("hostname", url.hostname());
  check("port", url.port());
  check("pathname", url.pathname());
  check("search", url.search());
  check("hash", url.hash());
  if (expected.contains("origin")) check("origin", url_origin(url).serialize());
  if (expected.contains("searchParams")) {
    // A URL without a query is compared as an empty list. Parsing and serialising again turns the
    // pairs into the single string the table holds.
    std::string query(url.query().value_or(""));
    check("searchParams", form_urlencoded_serialize(form_urlencoded_parse(query)));
  }
  // A serialised URL parses to itself.
  std::optional<Url> again = url_parse(url.href());
  if (!again || again->href() != url.href()) diff += " href does not parse back to itself";
  return diff;
}

}  // namespace

TEST(UrlTable, EveryCaseOfTheWebPlatformTable) {
  QUENLOW_NEED_FIXTURE(test::fixtures_dir() / "url" / "urltestdata.json");
  std::optional<json> table = load_table("urltestdata.json");
  int checked = 0;
  std::vector<std::string> failures;
  for (const json& entry : *table) {
    // Bare strings between the cases are remarks in the table, not cases.
    if (entry.is_string()) continue;
    std::string input = entry["input"];
    ++checked;
    std::string where = json(input).dump() + " base " + entry["base"].dump() + ":";
    std::optional<Url> url = parse_case(entry);
    if (entry.value("failure", false)) {
      if (url) failures.push_back(where + " parsed as " + url->href() + ", want failure");
      continue;
    }
    if (!url) {
      failures.push_back(where + " failed to parse");
      continue;
    }
    std::string diff = compare(*url, entry);
    if (!diff.empty()) failures.push_back(where + diff);
  }
  // Without a lower bound, a table that is empty or cut short would pass with no failures.
  EXPECT_GT(checked, 800);
  // At most 60 failures are printed in full; the size check after the loop still gives the whole
  // count.
  for (std::size_t i = 0; i < failures.size() && i < 60; ++i) ADD_FAILURE() << failures[i];
  EXPECT_EQ(failures.size(), 0u);
}

TEST(UrlTable, IdnaConformanceThroughTheHostParser) {
  QUENLOW_NEED_FIXTURE(test::fixtures_dir() / "url" / "IdnaTestV2.json");
  std::optional<json> table = load_table("IdnaTestV2.json");
  std::vector<std::string> failures;
  for (const json& entry : *table) {
    if (entry.is_string()) continue;
    std::string input = entry["input"];
    if (input.empty() || kIdnaSkips.count(input)) continue;  // an empty host cannot be written in a URL
    std::optional<Url> url = url_parse("https://" + input + "/x");
    std::string where = json(input).dump() + ":";
    // A null output means that the host has to be refused.
    if (entry["output"].is_null()) {
      if (url) failures.push_back(where + " parsed as " + url->href() + ", want failure");
      continue;
    }
    std::string output = entry["output"];
    if (!url)
      failures.push_back(where + " failed, want " + output);
    else if (url->hostname() != output || url->href() != "https://" + output + "/x")
      failures.push_back(where + " gave " + url->href() + ", want host " + output);
  }
  for (std::size_t i = 0; i < failures.size() && i < 60; ++i) ADD_FAILURE() << failures[i];
  EXPECT_EQ(failures.size(), 0u);
}
