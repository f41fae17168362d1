// Checkpoint: one archive saved into the vault, as the library remembers it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/array_length.hpp"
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

  QUENLOW_JSON(Checkpoint, Missing::RequireNonOptional, Unknown::Ignore, id, projectId, projectName, path, createdAt,
               label, bytes, excludedPackages, sha256)
};

}  // namespace quenlow

// The array form holds all nine values, sha256 as null when there is none.
template <>
struct quenlow::json::Codec<quenlow::Checkpoint> : quenlow::json::ArrayLengthCodec<quenlow::Checkpoint, 9> {};
