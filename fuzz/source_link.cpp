// Repository links (quenlow:, vcc:, http(s) listing addresses) and the
// source check every spec passes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/json.hpp"
#include "fuzz_check.hpp"
#include "sources/repository_link.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto spec = quenlow::repository_link_parse(text);
  auto reviewed = quenlow::repository_link_read(text);
  auto body = quenlow::source_link_parse(text);
  FUZZ_CHECK(reviewed.has_value() == body.has_value());
  // A link reviewed on its own is refused only further, for headers bound for plain HTTP.
  FUZZ_CHECK(!reviewed || (spec && *reviewed == *spec));
  if (spec && !reviewed) FUZZ_CHECK(reviewed.error().code == "repository_headers_insecure");
  if (!spec) return 0;
  FUZZ_CHECK(quenlow::source_spec_check(*spec));
  if (!body) return 0;
  auto read_back = quenlow::json::from_json<quenlow::SourceSpec>(*body);
  FUZZ_CHECK(read_back && *read_back == *spec);
  return 0;
}
