// Unity version texts: the one parser, the one text form and the ordering.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenlow {

struct UnityVersion {
  uint16_t year = 0;
  uint16_t minor = 0;
  uint16_t patch = 0;
  char release = 'f';  // 'a', 'b', 'f' or 'p'
  uint16_t build = 0;

  bool operator==(const UnityVersion&) const = default;
};

// "2022.3.22f1" and its variants ("+2022.03.022f01", surrounding white
// space); nothing for anything else.
std::optional<UnityVersion> unity_version_parse(std::string_view text);
// Plain decimal numbers, no leading zeros: "2022.3.22f1".
std::string unity_version_text(const UnityVersion& version);
// year, minor, patch, release letter (a < b < f < p), build.
std::strong_ordering unity_version_compare(const UnityVersion& a, const UnityVersion& b);

}  // namespace quenlow
