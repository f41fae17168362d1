// The two built-in VPM repositories, offered to every library exactly once.
#pragma once

#include <string>
#include <string_view>

#include "store/store.hpp"

namespace quenlow {

inline constexpr std::string_view kOfficialListing = "https://packages.vrchat.com/official?download";
inline constexpr std::string_view kCuratedListing = "https://packages.vrchat.com/curated?download";

// The address without trailing "?download=", "?download" and "/" repetitions.
std::string default_url_key(std::string_view url);

Result<void> repository_defaults_add(Store& store);
// Adds the built-in repositories the first time a library is bootstrapped,
// and answers the library as it then is: one read, or the update's own read
// when the defaults had to be added.
Result<Library> repository_defaults_ensure(Store& store);

}  // namespace quenlow
