/*
 * Pins down which repository links are accepted, what spec each one yields, and which error
 * answers when a link or a spec is refused. The table tests fold success and failure into one
 * string, so a row compares either the spec's compact JSON or the exact code and message.
 * Hand-built SourceSpec values then reach the spec check without going through a link, which lets
 * in file addresses and labels that the link tables can't produce. The last test sets the
 * command's JSON answer beside the generic serialised form, because their key orders differ. The
 * tests share no state.
 */
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "sources/repository_link.hpp"

using namespace quenlow;

namespace {

// Either the accepted spec as compact JSON or "code: message".
std::string link_outcome(std::string_view link) {
  auto spec = repository_link_parse(link);
  if (!spec) return spec.error().code + ": " + spec.error().message;
  return json::to_json_compact(*spec);
}

// Joins the expected JSON by hand in the fixed key order url, name, headers, enabled. Nothing is
// escaped, so the arguments must not need JSON escaping, and headers must already be a JSON
// object. The name stays null and enabled stays true because no accepted link sets them.
std::string spec_json(std::string_view url, std::string_view headers = "{}") {
  return "{\"url\":\"" + std::string(url) + "\",\"name\":null,\"headers\":" + std::string(headers) + ",\"enabled\":true}";
}

constexpr const char* kNotAdding = "source_link: This link does not request adding a repository to Quenlow.";
// This text also answers for a scheme that is not HTTP: a file address inside a link gets it
// although it holds no login.
constexpr const char* kCredentials = "invalid_url: Use an HTTP or HTTPS URL without embedded login credentials.";

}  // namespace

TEST(RepositoryLinkTest, FormsAndFailures) {
  const std::string listing = "https://a.test/v.json";
  const std::string q = "?url=" + listing;
  std::string many_headers;
  // Makes 33 headers, X-0 to X-32, one above the limit of 32. The names differ so that the check
  // for repeated names can't answer first.
  for (int i = 0; i < 33; ++i) many_headers += "&headers[]=X-" + std::to_string(i) + ":v";
  // Percent escapes are decoded in parameter names as well as values, and a plus becomes a space:
  // "%20+v+" decodes to two spaces, "v" and a space, and trimming the start leaves "v ". The name
  // ends at the first colon, so "X-A:1:2" has the value "1:2". Repeats are caught in two places:
  // "A" and " A" are equal after trimming and fail as source_header, while "A" and "a" get past
  // that and fail as repository_header.
  struct Case {
    std::string link;
    std::string outcome;
  } cases[] = {
      // Accepted forms: host and path in any case, trailing slashes ignored.
      {"quenlow://VPM/AddRepo/" + q, spec_json(listing)},
      {"quenlow://vpm/add-repo" + q, spec_json(listing)},
      {"vcc://vpm/ADD-REPO" + q, spec_json(listing)},
      {"VCC://vpm/addrepo//" + q, spec_json(listing)},
      {"quenlow://source" + q, spec_json(listing)},
      {"quenlow://source/" + q, spec_json(listing)},
      {"quenlow://source/add" + q, spec_json(listing)},
      // Other schemes, hosts and paths.
      {"quenlow://vpm" + q, kNotAdding},
      {"quenlow://source/addrepo" + q, kNotAdding},
      {"vcc://source" + q, kNotAdding},
      {"quenlow:vpm/addrepo" + q, kNotAdding},
      {"ftp://vpm/addrepo" + q, kNotAdding},
      {"mailto:someone@example.test", kNotAdding},
      {"not a link", "source_link: This is not a complete repository link."},
      {"", "source_link: This is not a complete repository link."},
      // A plain web address is the listing itself, normalised.
      {"HTTPS://EXAMPLE.test", spec_json("https://example.test/")},
      {"https://a.test:443/x.json#top", spec_json("https://a.test/x.json#top")},
      {"https://user:pw@a.test/x.json", kCredentials},
      // The url parameter: decoded, otherwise unchanged.
      {"vcc://vpm/addrepo?url=https%3A%2F%2FExample.test%2Fv.json%23frag", spec_json("https://Example.test/v.json#frag")},
      {"vcc://vpm/addrepo?url=", "invalid_url: Enter a complete http:// or https:// URL."},
      {"vcc://vpm/addrepo?url=file:///C:/x.json", kCredentials},
      {"vcc://vpm/addrepo?url=https://u@a.test/", kCredentials},
      {"vcc://vpm/addrepo", "source_link: The repository link has no listing URL."},
      {"vcc://vpm/addrepo?headers[]=A:1", "source_link: The repository link has no listing URL."},
      {"vcc://vpm/addrepo" + q + "&url=" + listing, "source_link: The repository link repeats its URL."},
      {"vcc://vpm/addrepo" + q + "&url=x&bogus=1", "source_link: The repository link repeats its URL."},
      {"vcc://vpm/addrepo?name=x&url=" + listing, "source_link: Unsupported repository link parameter: name"},
      {"vcc://vpm/addrepo" + q + "&URL=x", "source_link: Unsupported repository link parameter: URL"},
      {"vcc://vpm/addrepo" + q + "&headers=A:1", "source_link: Unsupported repository link parameter: headers"},
      {"vcc://vpm/addrepo" + q + "&na%20me=1", "source_link: Unsupported repository link parameter: na me"},
      // Headers: trimmed name, value trimmed at its start only.
      {"vcc://vpm/addrepo" + q + "&headers[]=Authorization:%20Bearer%20t0k", spec_json(listing, R"({"Authorization":"Bearer t0k"})")},
      {"vcc://vpm/addrepo" + q + "&headers[]=%20X-A%09:%20+v+", spec_json(listing, R"({"X-A":"v "})")},
      {"vcc://vpm/addrepo" + q + "&headers%5B%5D=X-A:1:2", spec_json(listing, R"({"X-A":"1:2"})")},
      {"vcc://vpm/addrepo" + q + "&headers[]=B:2&headers[]=A:1&headers[]=a:3", "repository_header: A request header name is repeated."},
      {"vcc://vpm/addrepo" + q + "&headers[]=noColon", "source_header: A repository-link header must contain a name and a colon."},
      {"vcc://vpm/addrepo" + q + "&headers[]=A:1&headers[]=%20A:2", "source_header: The repository link repeats a request header."},
      {"vcc://vpm/addrepo" + q + "&headers[]=:v", "repository_header: A request header name is invalid."},
      {"vcc://vpm/addrepo" + q + "&headers[]=Host:x", "repository_header: A request header is unsupported or too large."},
      {"vcc://vpm/addrepo" + q + "&headers[]=X:a%0Ab", "repository_header: A request header contains invalid characters."},
      {"vcc://vpm/addrepo" + q + many_headers, "repository_headers: Use at most 32 request headers."},
      // The first offending pair decides.
      {"vcc://vpm/addrepo?headers[]=bad&bogus=1", "source_header: A repository-link header must contain a name and a colon."},
  };
  for (const auto& c : cases) EXPECT_EQ(link_outcome(c.link), c.outcome) << c.link;
}

TEST(RepositoryLinkTest, SourceSpecCheck) {
  auto outcome = [](SourceSpec spec) {
    auto r = source_spec_check(spec);
    return r ? std::string("ok") : r.error().code + ": " + r.error().message;
  };
  SourceSpec base{.url = "https://a.test/v.json"};
  EXPECT_EQ(outcome(base), "ok");

  SourceSpec named = base;
  named.name = std::string(120, 'n');
  // The limit is inclusive: 120 characters pass and 121, tried below, fail.
  EXPECT_EQ(outcome(named), "ok");
  std::string wide;
  // A limit counted in bytes would refuse this label.
  for (int i = 0; i < 120; ++i) wide += "\xE3\x81\x82";  // 120 characters, 360 bytes
  named.name = wide;
  EXPECT_EQ(outcome(named), "ok");
  named.name = std::string(121, 'n');
  EXPECT_EQ(outcome(named), "source_name: Source labels can contain at most 120 characters.");
  // A blank label passes here, whereas source_edit refuses one.
  named.name = "   ";
  EXPECT_EQ(outcome(named), "ok");

  // Only the lower-case file scheme gets the local rules; FILE falls through to the HTTP rules and
  // their message. The host may be empty or localhost, and an escaped slash (%2F) in the path
  // leaves the address without a usable file path.
  struct Case {
    std::string url;
    std::string outcome;
  } addresses[] = {
      {"file:///C:/Listings/v.json", "ok"},
      {"file://localhost/srv/listing.json", "ok"},
      {"file:///srv/listing.json", "ok"},
      {"file://exa mple/v.json", "source_url: Invalid local source URL."},
      {"file:///a%2Fb.json", "source_url: The local source URL has no file path."},
      // No local path names another computer's share here.
      {"file://server/share/v.json", "source_url: The local source URL has no file path."},
      {"FILE:///srv/listing.json", kCredentials},
      {"v.json", "invalid_url: Enter a complete http:// or https:// URL."},
  };
  for (const auto& c : addresses) {
    SourceSpec spec{.url = c.url};
    EXPECT_EQ(outcome(spec), c.outcome) << c.url;
  }

  // The address is checked before the headers, the headers before the label.
  SourceSpec all_bad{.url = "v.json", .name = std::string(121, 'n'), .headers = {{"Host", "x"}}};
  // Three faults are present at once. Repairing only the address below leaves the Host header and
  // the 121-character label to compete, and the header wins.
  EXPECT_EQ(source_spec_check(all_bad).error().code, "invalid_url");
  all_bad.url = base.url;
  EXPECT_EQ(source_spec_check(all_bad).error().code, "repository_header");
}

TEST(RepositoryLinkTest, CommandBodyAnswersCompactSpec) {
  // The headers stand on both sides of the url and in the order b, A. The answer lists A first,
  // since byte order puts capitals before small letters, so the order of pairs in a link does not
  // show in the spec.
  auto answer = source_link_parse("quenlow://source/add?headers[]=b:2&url=https://a.test/v.json&headers[]=A:1");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, R"({"url":"https://a.test/v.json","name":null,"headers":{"A":"1","b":"2"},"enabled":true})");
  // The inbox stores the generic form, whose keys come in byte order.
  auto spec = repository_link_parse("quenlow://source/add?url=https://a.test/v.json&headers[]=A:1");
  ASSERT_TRUE(spec);
  EXPECT_EQ(json::value_compact(source_spec_serialize(*spec)),
            R"({"enabled":true,"headers":{"A":"1"},"name":null,"url":"https://a.test/v.json"})");
  // A bare word with no scheme takes the same refusal as an empty link.
  EXPECT_EQ(source_link_parse("vcc").error().message, "This is not a complete repository link.");
}
