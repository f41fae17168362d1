// Differential test: a few thousand generated URLs and the web-platform table
// parsed by our parser and by Node's URL, compared component by component.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>

#include "core/url/url.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using namespace quenlow::url;
using nlohmann::json;

namespace {

bool node_available() { return std::system("command -v node >/dev/null 2>&1") == 0; }

// Runs tests/url/node/url_compare.js once over all cases.
json run_node(const json& cases) {
  test::TempDir dir;
  test::write_file(dir / "cases.json", cases.dump());
  std::string script = std::string(QUENLOW_SOURCE_DIR) + "/tests/url/node/url_compare.js";
  std::string command = "node '" + script + "' '" + (dir / "cases.json").string() + "' '" +
                        (dir / "results.json").string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("node failed: " + command);
  return json::parse(test::read_file(dir / "results.json"));
}

json describe(const std::optional<Url>& url) {
  if (!url) return nullptr;
  json pairs = json::array();
  for (const auto& [name, value] : form_urlencoded_parse(url->query().value_or("")))
    pairs.push_back(json::array({name, value}));
  return {
      {"href", url->href()},           {"protocol", url->protocol()}, {"username", url->username()},
      {"password", url->password()},   {"host", url->host()},         {"hostname", url->hostname()},
      {"port", url->port()},           {"pathname", url->pathname()}, {"search", url->search()},
      {"hash", url->hash()},           {"origin", url_origin(*url).serialize()},
      {"searchParams", pairs},
  };
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Node 20's URL engine predates parts of the current standard and has a few
// bugs of its own. A mismatch that one of these explains is counted, not
// failed; each check is narrow so that a fault of ours still shows.
const char* node_divergence(const json& pair, const json& ours, const json& node) {
  // '^' joined the path percent-encode set after Node 20's engine was made.
  if (ours.is_object() && node.is_object()) {
    json unescaped = ours;
    for (const char* key : {"href", "pathname"})
      unescaped[key] = replace_all(ours[key].get<std::string>(), "%5E", "^");
    if (unescaped == node) return "'^' in a path";
  }
  // Node resolves a relative reference with a query or fragment against a
  // base with an opaque path ("about:blank"), which must fail.
  if (ours.is_null() && node.is_object() && !pair[1].is_null()) {
    std::optional<Url> base = url_parse(pair[1].get<std::string>());
    std::string input = pair[0];
    if (base && base->has_opaque_path() && input.find_first_of("?#") != std::string::npos && input[0] != '#')
      return "relative reference against an opaque path";
  }
  // Node drops the empty segment that ".." leaves at the end of a
  // non-special path ("foo://h/a/.." must give "foo://h/").
  if (ours.is_object() && node.is_object() && ours["pathname"] == "/" && node["pathname"] == "" &&
      !ours["hostname"].get<std::string>().empty()) {
    std::string href = ours["href"], node_href = node["href"];
    std::size_t k = 0;
    while (k < node_href.size() && href[k] == node_href[k]) ++k;
    json patched = node;
    patched["href"] = href;
    patched["pathname"] = "/";
    if (href.size() == node_href.size() + 1 && href[k] == '/' && href.compare(k + 1, std::string::npos, node_href, k) == 0 &&
        patched == ours)
      return "empty segment after '..' in a non-special path";
  }
  return nullptr;
}

std::optional<Url> parse_pair(const json& pair) {
  if (pair[1].is_null()) return url_parse(pair[0].get<std::string>());
  return url_parse(pair[0].get<std::string>(), pair[1].get<std::string>());
}

// URLs assembled from pieces that exercise every state of the parser.
json generated_cases(std::size_t count) {
  const std::vector<std::string> schemes = {"http", "HTTPS", "file", "ws", "wss", "ftp", "quenlow", "vcc",
                                            "foo", "data", "javascript", "blob", "mailto", "Quenlow"};
  const std::vector<std::string> separators = {"://", ":/", ":", ":\\\\", ":///", "://", "://", ":\\/"};
  const std::vector<std::string> userinfos = {"", "", "", "user@", "user:pa ss@", "@", ":@", "a@b@", "\xC3\xBC:%41@",
                                              "u:p:q@", "%zz@"};
  const std::vector<std::string> hosts = {
      "example.com", "EXAMPLE.com", "127.0.0.1", "0x7f.1", "1.2.3", "4294967295", "4294967296", "[::1]",
      "[1:0::]", "[::ffff:1.2.3.4]", "[1:2:3:4:5:6:7:8]", "[0:0:1:0:0:0:0:0]", "[::1", "xn--ls8h",
      "\xF0\x9F\x92\xA9.la", "b\xC3\xBC" "cher.de", "fa\xC3\x9F.de", "%41.com", "a b", "", "localhost",
      "LOCALHOST", "vpm", "a.b.", "1.2.3.4.5", "999999999999", "0377.0.0.1", "08.1", "a%2Fb", "x..y",
      "\xE2\x80\x8B" "a.com", "ex%C3%A4mple.org", "a^b", "a|b", "%ef%bc%85.com", "xn--zca", "0x.0x.0",
      "\xEF\xBC\xA1.com", "a\xE3\x80\x82" "b"};
  const std::vector<std::string> ports = {"", "", "", ":", ":80", ":443", ":0", ":65535", ":65536", ":08080", ":a",
                                          ":21", ":99999999999999999999"};
  const std::vector<std::string> paths = {"",        "/",         "/a/b/../c", "/./x",       "/%2e%2E/y",
                                          "/a b/c",  "/\xC3\xBC", "\\a\\b",    "//double",   "/C:/x",
                                          "/C|/x",   "/%zz",      "/{}^`",     "/..",        "/a/./b/.",
                                          "/a/%2e",  "/x/..%2f",  "/a;b=c",    "/\x7F\x01", "/'\"<>",
                                          "/addRepo", "/a//b/",   "/.//p",     "/d:/../.."};
  const std::vector<std::string> queries = {"", "", "?", "?a=1&b=2", "?q=a b'\"<>", "?\xC3\xBC=%C3%BC", "?%",
                                            "?url=https%3A%2F%2Fa.b%2Fv.json&headers[]=X:1", "?a+b=c+d&&=&x",
                                            "?%zz=%FF", "?{}|"};
  const std::vector<std::string> fragments = {"", "", "#", "#frag", "#a b`", "#\xC3\xBC", "#%20#x", "#<>\""};
  const std::vector<std::string> relatives = {"../x", "?y", "#z", "//other/p", "/abs", "C:/x", "\\\\srv\\share",
                                              "..", ".", "", "x/y/../../z", "file:rel", "http:rel", "/C|",
                                              "  \t sp ace \n", "quenlow:x", "//[::1]:80/", "///triple"};
  const std::vector<std::string> bases = {"http://h/a/b?q#f", "file:///C:/dir/file", "quenlow://x/y/z",
                                          "about:blank", "data:text,x", "file://host/share/f", "vcc://vpm/a"};

  std::mt19937 random(20240611);
  auto pick = [&random](const std::vector<std::string>& items) -> const std::string& {
    return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(random)];
  };
  // The pieces are drawn one statement at a time, last piece first: the
  // operands of one '+' chain are unsequenced, and each compiler would
  // otherwise make its own cases.
  json cases = json::array();
  while (cases.size() < count) {
    if (random() % 5 == 0) {
      const std::string& fragment = pick(fragments);
      const std::string& query = pick(queries);
      const std::string& relative = pick(relatives);
      cases.push_back(json::array({relative + query + fragment, pick(bases)}));
      continue;
    }
    const std::string& fragment = pick(fragments);
    const std::string& query = pick(queries);
    const std::string& path = pick(paths);
    const std::string& port = pick(ports);
    const std::string& host = pick(hosts);
    const std::string& userinfo = pick(userinfos);
    const std::string& separator = pick(separators);
    const std::string& scheme = pick(schemes);
    std::string input = scheme + separator + userinfo + host + port + path + query + fragment;
    cases.push_back(json::array({input, random() % 4 == 0 ? json(pick(bases)) : json(nullptr)}));
  }
  return cases;
}

}  // namespace

TEST(UrlNodeCompare, GeneratedAndTableUrlsMatchNode) {
  if (!node_available()) GTEST_SKIP() << "node is not installed";
  json cases = generated_cases(3000);
  const std::size_t generated = cases.size();
  // The table's valid and invalid inputs; where Node's own engine is older
  // than the table, the table decides (see url_table_test) and the case is
  // only counted here.
  json table_expected = json::array();
  std::filesystem::path table_file = test::fixtures_dir() / "url" / "urltestdata.json";
  if (std::filesystem::exists(table_file)) {
    for (const json& entry : json::parse(test::read_file(table_file))) {
      if (!entry.is_object()) continue;
      cases.push_back(json::array({entry["input"], entry["base"]}));
      table_expected.push_back(entry);
    }
  }
  // Acceptance cases.
  cases.push_back(json::array({"HTTPS://Example.COM:443/a/../b?x#y", nullptr}));
  cases.push_back(json::array({"vcc://vpm/addRepo?url=https%3A%2F%2Fa.b%2Fv.json&headers[]=X:1", nullptr}));

  json node = run_node(cases);
  ASSERT_EQ(node.size(), cases.size());
  int mismatches = 0, node_behind_table = 0;
  std::map<std::string, int> divergences;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    json ours = describe(parse_pair(cases[i]));
    if (ours == node[i]) continue;
    if (const char* reason = node_divergence(cases[i], ours, node[i])) {
      ++divergences[reason];
      continue;
    }
    if (i >= generated && i - generated < table_expected.size()) {
      const json& expected = table_expected[i - generated];
      bool node_matches_table = expected.value("failure", false)
                                    ? node[i].is_null()
                                    : node[i].is_object() && node[i]["href"] == expected["href"];
      if (!node_matches_table) {
        ++node_behind_table;
        continue;
      }
    }
    if (++mismatches <= 40)
      ADD_FAILURE() << cases[i].dump() << "\n  ours: " << ours.dump() << "\n  node: " << node[i].dump();
  }
  EXPECT_EQ(mismatches, 0);
  std::printf("compared %zu URLs with Node; %d table cases where Node differs from the table\n", cases.size(),
              node_behind_table);
  for (const auto& [reason, count] : divergences) std::printf("  known Node difference, %s: %d\n", reason.c_str(), count);
}
