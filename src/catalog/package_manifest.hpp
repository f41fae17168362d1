// PackageManifest: one version of one VPM package, as a listing or a
// package.json states it. Members the record does not name are kept and
// written back after the named ones, in byte order of their keys.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace quenlow {

struct PackageManifest {
  std::string name;
  std::string version;
  std::string displayName;
  std::string description;
  std::optional<std::string> unity;
  std::optional<std::string> unityRelease;
  std::optional<std::string> url;
  std::map<std::string, std::string> vpmDependencies;
  std::map<std::string, std::string> dependencies;
  std::map<std::string, json::Value> legacyFolders;
  std::map<std::string, json::Value> legacyFiles;
  std::vector<std::string> legacyPackages;
  std::optional<std::string> zipSHA256;
  std::optional<std::string> changelogUrl;
  json::SortedExtraMembers json_extra;

  static constexpr std::array<std::string_view, 2> json_required{"name", "version"};
  static constexpr bool json_object_only = true;
  QUENLOW_JSON(PackageManifest, Missing::Default, Unknown::Keep, name, version, displayName, description, unity,
               unityRelease, url, vpmDependencies, dependencies, legacyFolders, legacyFiles, legacyPackages,
               zipSHA256, changelogUrl)
};

// An available package version with its source (the resolver's record).
struct Candidate {
  PackageManifest manifest;
  std::optional<std::string> repositoryId;  // null for a local package folder
  std::string sourceName;
  std::optional<std::string> localPath;  // null for a listing version

  QUENLOW_JSON(Candidate, Missing::RequireNonOptional, Unknown::Ignore, manifest, repositoryId, sourceName, localPath)
};

// From JSON text; errors ("serialization") carry " at line L column C".
Result<PackageManifest> package_manifest_deserialize_text(std::string_view text);
// From a generic value (a package.json read with metadata_json_read); its
// objects hold each key once, so a repeated key never fails here. Errors
// carry no position.
Result<PackageManifest> package_manifest_deserialize(const json::Value& value);

// The manifest as one object at the writer's current depth (pretty or compact).
void package_manifest_serialize_pretty(json::Writer& writer, const PackageManifest& manifest);
std::string package_manifest_serialize_compact(const PackageManifest& manifest);
// A generic value: its keys, named and kept alike, come out in byte order.
json::Value package_manifest_serialize_value(const PackageManifest& manifest);

std::string candidate_serialize_compact(const Candidate& candidate);

}  // namespace quenlow
