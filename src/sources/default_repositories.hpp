// The two built-in VPM repositories, offered to every library exactly once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/store.hpp"

namespace quenlow {

inline constexpr std::string_view kOfficialListing = "https://packages.vrchat.com/official?download";
inline constexpr std::string_view kCuratedListing = "https://packages.vrchat.com/curated?download";

struct BuiltinRepository {
  std::string_view name;
  std::string address;
};

// The built-in repositories in the order they are offered.
const std::vector<BuiltinRepository>& builtin_repositories();
// Tests point the built-in addresses at a loopback server; empty texts
// restore the constants.
void builtin_addresses_override(std::string official, std::string curated);

// The address without trailing "?download=", "?download" and "/" repetitions.
std::string default_url_key(std::string_view url);

Result<void> repository_defaults_add(Store& store);
// Adds the built-in repositories the first time a library is bootstrapped,
// and answers the library as it then is: one read, or the update's own read
// when the defaults had to be added.
Result<Library> repository_defaults_ensure(Store& store);

}  // namespace quenlow
