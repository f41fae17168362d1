// What the user asks of a migration: the argument record of migration_preview
// and migration_apply, and its generic form inside the plan's fingerprint.
#pragma once

#include <optional>
#include <string>

#include "core/json/json.hpp"

namespace quenlow {

struct MigrationOptions {
  std::string projectId;
  std::string editorId;
  std::string mode;  // "copy" or "inplace"; any other text is refused by the plan
  std::optional<std::string> destination;
  bool convertLegacy = false;
  std::optional<std::string> legacyKind;
  bool updatePackages = false;

  QUENLOW_JSON(MigrationOptions, Missing::RequireNonOptional, Unknown::Ignore, projectId, editorId, mode, destination,
               convertLegacy, legacyKind, updatePackages)
};

// The seven keys, absent values as null, keys in byte order.
inline json::Value migration_options_serialize_value(const MigrationOptions& options) {
  auto optional = [](const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(nullptr); };
  return json::Value{{"convertLegacy", options.convertLegacy}, {"destination", optional(options.destination)},
                     {"editorId", options.editorId},           {"legacyKind", optional(options.legacyKind)},
                     {"mode", options.mode},                   {"projectId", options.projectId},
                     {"updatePackages", options.updatePackages}};
}

}  // namespace quenlow
