// What a workspace and a selection of package versions require of each
// package, and the readers of the VPM manifest's entries the review uses.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog/package_manifest.hpp"
#include "core/json/json.hpp"

namespace quenlow {

struct PackageRequirement {
  std::string range;
  std::string reason;  // "Workspace dependency" or "Required by <name> <version>"

  bool operator==(const PackageRequirement&) const = default;
};

struct RequirementMap {
  std::map<std::string, std::vector<PackageRequirement>> requirements;  // in the order they were added
  std::set<std::string> replaced;  // ids that selected packages list in legacyPackages
};

// The version text of a "locked" entry, when it is an object with a text "version".
std::optional<std::string> locked_entry_version(const json::Value& entry);
// A "dependencies" entry: a bare version text, or an object with a text "version".
std::optional<std::string> dependency_entry_version(const json::Value& entry);

RequirementMap requirement_map_build(const std::map<std::string, std::string>& dependencies,
                                     const std::map<std::string, Candidate>& selection);
// The same over a selection that points into candidate lists (the resolver's form).
RequirementMap requirement_map_build(const std::map<std::string, std::string>& dependencies,
                                     const std::map<std::string, const Candidate*>& selection);

bool version_satisfies_all(const PackageManifest& manifest, const std::vector<PackageRequirement>& requirements);

}  // namespace quenlow
