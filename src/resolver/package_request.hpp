// PackageRequest: one change a user asks for in a workspace (basket entries,
// and the installs a new workspace's recipe asks for).
#pragma once

#include <optional>
#include <string>

#include "core/json/json.hpp"

namespace quenlow {

struct PackageRequest {
  std::string id;
  std::string action;                  // "install", "update" or "remove"
  std::optional<std::string> version;  // an npm-style range, only with "install"

  bool operator==(const PackageRequest&) const = default;

  static constexpr std::size_t json_array_min = 3;
  QUENLOW_JSON(PackageRequest, Missing::RequireNonOptional, Unknown::Ignore, id, action, version)
};

}  // namespace quenlow
