// VPM listings (Feed) and the checks every listing and package manifest
// passes before the catalog or the resolver uses it.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/package_manifest.hpp"
#include "core/error.hpp"
#include "editors/unity_version.hpp"

namespace quenlow {

inline constexpr std::size_t kListingVersionsMax = 100000;

struct FeedVersions {
  std::map<std::string, PackageManifest> versions;  // version text -> manifest

  static constexpr std::array<std::string_view, 1> json_required{"versions"};
  QUENLOW_JSON(FeedVersions, Missing::Default, Unknown::Ignore, versions)
};

struct Feed {
  std::string id;
  std::string name;
  std::map<std::string, FeedVersions> packages;  // package identifier -> versions

  static constexpr std::array<std::string_view, 1> json_required{"packages"};
  QUENLOW_JSON(Feed, Missing::Default, Unknown::Ignore, id, name, packages)
};

// Parses listing bytes (a leading UTF-8 byte-order mark is dropped) and
// checks every package and version in byte order. Errors:
// "repository_format", "repository_package", "repository_size",
// "repository_identity", "package_download", "invalid_url" and those of
// package_manifest_validate.
Result<Feed> listing_validate(std::string_view bytes);

// Identifier, version, dependencies, legacy packages, checksum and minimum
// Unity version. Errors: "package_id", "package_version",
// "package_dependency", "legacy_package", "package_hash", "package_unity".
Result<void> package_manifest_validate(const PackageManifest& manifest);

// "2022.3" with "22f1" (or "0f0" when absent). Errors: "package_unity".
Result<UnityVersion> package_unity_parse(std::string_view unity, const std::optional<std::string>& unity_release);
// A manifest without `unity` supports every target; an unreadable one none.
bool package_unity_supports(const PackageManifest& manifest, const UnityVersion& target);

}  // namespace quenlow
