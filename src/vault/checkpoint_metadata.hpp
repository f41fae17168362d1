// The integrity manifest a checkpoint archive carries as its last entry,
// ".quenlow/checkpoint.json": every archived file with its SHA-256.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace quenlow {

struct Metadata {
  uint32_t schemaVersion = 1;
  std::string projectName;
  std::string createdAt;
  bool excludedPackages = false;
  bool excludedGit = false;
  bool excludedGenerated = false;
  std::map<std::string, std::string> files;  // entry name -> lower-case hex SHA-256, byte order

  bool operator==(const Metadata&) const = default;

  static constexpr bool json_array_fewer_elements = true;
  QUENLOW_JSON(Metadata, Missing::RequireNonOptional, Unknown::Ignore, schemaVersion, projectName, createdAt,
               excludedPackages, excludedGit, excludedGenerated, files)
};

// Pretty, two-space indent, no final newline.
std::string checkpoint_metadata_write(const Metadata& metadata);
// From an already parsed value (a repeated key has kept its last value).
// Errors: "checkpoint_metadata" with the reader's description.
Result<Metadata> checkpoint_metadata_read(const json::Value& value);

}  // namespace quenlow
