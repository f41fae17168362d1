// Legacy assets: what older copies of a package left in Assets or as an
// embedded package, which installing the selected packages removes, and a
// fingerprint of what lies under a list of workspace paths.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "catalog/package_manifest.hpp"
#include "core/error.hpp"

namespace quenlow {

inline constexpr std::size_t kLegacyWalkEntriesMax = 200000;
inline constexpr std::uint64_t kLegacyMetaBytesMax = 1048576;

// The workspace paths ("/" separators, byte order) the selection's
// legacyFiles and legacyFolders name, found by path, by the GUID of a .meta
// file under Assets, or as an embedded package folder. A found path that is
// (or lies under) a link is refused, never followed. Errors:
// "legacy_package_folder", "legacy_asset", "legacy_guid", "legacy_limit",
// "legacy_scan", "filesystem", "unsafe_path", "workspace_symlink" and those
// of metadata_json_read.
Result<std::vector<std::string>> legacy_assets_find(const std::filesystem::path& workspace,
                                                    const std::map<std::string, Candidate>& selection);

// SHA-256 (hex) of the compact JSON map path -> "missing" | "directory" |
// file digest over everything under the given workspace paths. Errors:
// "unsafe_path", "workspace_symlink", "asset_inspect", "asset_symlink",
// "asset_path" and file_checksum_compute's.
Result<std::string> legacy_assets_fingerprint(const std::filesystem::path& workspace,
                                              const std::vector<std::string>& paths);

}  // namespace quenlow
