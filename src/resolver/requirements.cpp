/*
 * Gathers who requires which range of each package, and tests a version against such a list. One
 * template builds the map for selections held by value or by pointer, and the two overloads of
 * requirement_map_build only forward to it. The entry readers pull a version out of JSON and yield
 * nullopt for other shapes.
 */
#include "resolver/requirements.hpp"

#include "core/semver/semver.hpp"

namespace quenlow {

std::optional<std::string> locked_entry_version(const json::Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find("version");
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Takes the plain form "1.2.0" as well as an object such as {"version":"1.2.0"}.
std::optional<std::string> dependency_entry_version(const json::Value& entry) {
  if (entry.is_string()) return entry.get<std::string>();
  return locked_entry_version(entry);
}

namespace {

const Candidate& deref(const Candidate& candidate) { return candidate; }
const Candidate& deref(const Candidate* candidate) { return *candidate; }

template <typename SelectionMap>
RequirementMap build(const std::map<std::string, std::string>& dependencies, const SelectionMap& selection) {
  RequirementMap map;
  // All replaced ids are collected first, since the loops below skip a replaced id's workspace
  // range and everything a replaced package asks for. Requirements that other packages place on a
  // replaced id stay in the map.
  for (const auto& [id, candidate] : selection) {
    for (const auto& legacy : deref(candidate).manifest.legacyPackages) map.replaced.insert(legacy);
  }
  for (const auto& [id, range] : dependencies) {
    if (map.replaced.contains(id)) continue;
    map.requirements[id].push_back({range, "Workspace dependency"});
  }
  for (const auto& [id, entry] : selection) {
    const PackageManifest& manifest = deref(entry).manifest;
    if (map.replaced.contains(manifest.name)) continue;
    std::string reason = "Required by " + manifest.name + " " + manifest.version;
    for (const auto& [dependency, range] : manifest.vpmDependencies) {
      map.requirements[dependency].push_back({range, reason});
    }
  }
  return map;
}

}  // namespace

RequirementMap requirement_map_build(const std::map<std::string, std::string>& dependencies,
                                     const std::map<std::string, Candidate>& selection) {
  return build(dependencies, selection);
}

RequirementMap requirement_map_build(const std::map<std::string, std::string>& dependencies,
                                     const std::map<std::string, const Candidate*>& selection) {
  return build(dependencies, selection);
}

// An empty list accepts any version that parses; a range that does not parse counts as
// unsatisfied.
bool version_satisfies_all(const PackageManifest& manifest, const std::vector<PackageRequirement>& requirements) {
  auto version = semver::version_parse(manifest.version);
  if (!version) return false;
  for (const auto& requirement : requirements) {
    auto range = semver::range_parse(requirement.range);
    if (!range || !semver::range_satisfies(*range, *version)) return false;
  }
  return true;
}

}  // namespace quenlow
