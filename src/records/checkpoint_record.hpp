// Checkpoint: one archive saved into the vault, as the library remembers it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json.hpp"

namespace quenlow {

struct Checkpoint {
  std::string id;
  std::string projectId;
  std::string projectName;
  std::string path;
  std::string createdAt;
  std::string label;
  uint64_t bytes = 0;
  bool excludedPackages = false;
  std::optional<std::string> sha256;  // lower-case hex of the whole archive

  bool operator==(const Checkpoint&) const = default;

  static constexpr std::size_t json_array_min = 9;
  QUENLOW_JSON(Checkpoint, Missing::RequireNonOptional, Unknown::Ignore, id, projectId, projectName, path, createdAt,
               label, bytes, excludedPackages, sha256)
};

}  // namespace quenlow

