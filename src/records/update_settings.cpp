/*
 * Vets release addresses by parsing them and testing the parts of the parsed URL, so the rules
 * hold for what the parser understood and not for the raw text. The settings check runs the same
 * test on each feed that is filled in and drops the parsed result.
 */
#include "records/update_settings.hpp"

namespace quenlow {

Result<url::Url> release_address_check(std::string_view address) {
  // Measured before parsing, so an overlong text never reaches the parser.
  if (address.size() > kReleaseAddressMaxBytes) return std::unexpected(error_new("update_url", "The release address is too long."));
  auto parsed = url::url_parse(address);
  if (!parsed) return std::unexpected(error_new("update_url", "Use a complete HTTPS release address."));
  if (parsed->scheme() != "https" || !parsed->has_host() || !parsed->username().empty() ||
      !parsed->password().empty() || parsed->fragment())
    return std::unexpected(
        error_new("update_url", "Release addresses must use HTTPS without embedded credentials or fragments."));
  return std::move(*parsed);
}

Result<void> update_feeds_validate(const UpdateSettings& settings) {
  for (const std::string* feed : {&settings.stableFeed, &settings.betaFeed}) {
    if (feed->empty()) continue;
    TRYV(release_address_check(*feed));
  }
  return ok();
}

}  // namespace quenlow
