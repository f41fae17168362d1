// The URL parser: the input, optionally followed by a line break and a base.
// Whatever parses must parse again from its own serialisation to the same URL.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/url/url.hpp"
#include "fuzz_check.hpp"

namespace url = quenlow::url;

// Serialises the URL, parses that text with no base and compares the two results. It is called
// only with URLs that already parsed, so a refusal of the text is a finding.
static void round_trip(const url::Url& parsed) {
  std::string text = url::url_serialize(parsed);
  FUZZ_CHECK(text == parsed.href());
  auto again = url::url_parse(text);
  FUZZ_CHECK(again);
  FUZZ_CHECK(again->href() == parsed.href());
  // Equal text alone doesn't show that both URLs were split alike, so the parts are compared one
  // by one as well.
  FUZZ_CHECK(again->scheme() == parsed.scheme());
  FUZZ_CHECK(again->username() == parsed.username());
  FUZZ_CHECK(again->password() == parsed.password());
  FUZZ_CHECK(again->host() == parsed.host());
  FUZZ_CHECK(again->host_kind() == parsed.host_kind());
  FUZZ_CHECK(again->port_number() == parsed.port_number());
  FUZZ_CHECK(again->pathname() == parsed.pathname());
  FUZZ_CHECK(again->has_opaque_path() == parsed.has_opaque_path());
  FUZZ_CHECK(again->query() == parsed.query());
  FUZZ_CHECK(again->fragment() == parsed.fragment());
  FUZZ_CHECK(url::url_serialize(*again, true) == url::url_serialize(parsed, true));
  (void)url::url_origin(parsed).serialize();
  (void)parsed.path_segments();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string_view input = bytes;
  std::string_view base;
  bool has_base = false;
  // Only the first line break splits; later ones stay in the base. The flag is needed because a
  // base can be present yet empty: "a\n" gives input "a" and base "", and still takes the
  // two-argument parse.
  if (auto newline = bytes.find('\n'); newline != std::string_view::npos) {
    input = bytes.substr(0, newline);
    base = bytes.substr(newline + 1);
    has_base = true;
  }
  if (auto parsed = has_base ? url::url_parse(input, base) : url::url_parse(input)) {
    round_trip(*parsed);
    if (parsed->scheme() == "file") (void)url::file_url_to_path(*parsed);
  }
  // The base is also parsed on its own, so it gets the round trip even when the input was refused.
  if (has_base) {
    if (auto parsed = url::url_parse(base)) round_trip(*parsed);
  }
  (void)url::host_parse(input);
  (void)url::host_parse(input, true);
  (void)url::form_urlencoded_serialize(url::form_urlencoded_parse(input));
  return 0;
}
