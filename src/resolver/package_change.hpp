// PackageChange: one line of a package plan as the user sees it.
#pragma once

#include <optional>
#include <string>

#include "core/json/json.hpp"

namespace quenlow {

struct PackageChange {
  std::string id;
  std::string name;
  std::string action;  // "add", "update", "restore" or "remove"; installers tell only "remove" apart
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::string reason;
  std::optional<std::string> sourceName;

  bool operator==(const PackageChange&) const = default;

  static constexpr std::size_t json_array_min = 7;
  static constexpr bool json_array_fewer_elements = true;
  QUENLOW_JSON(PackageChange, Missing::RequireNonOptional, Unknown::Ignore, id, name, action, from, to, reason, sourceName)
};

}  // namespace quenlow
