// The workspace probes a migration needs: which legacy SDK3 layout a
// workspace has, which legacy folders a conversion removes, and one digest
// over its content roots.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace quenlow {

// "avatar", "world", "ambiguous", "unsupported" or "none". Never fails: a
// path that cannot be inspected counts as absent.
std::string legacy_sdk_detect(const std::filesystem::path& workspace);

// Adds the legacy SDK folders (and their .meta files) that exist to the
// list, drops every entry that lies inside another, and sorts it.
void legacy_folders_add(const std::filesystem::path& workspace, std::vector<std::string>& legacy_assets);

// legacy_assets_fingerprint over "Assets", "Packages" and "ProjectSettings":
// equal for a faithful copy, changed by any added, removed or changed entry.
Result<std::string> workspace_content_fingerprint(const std::filesystem::path& folder);

}  // namespace quenlow
