// One digest over what decides a workspace's package state: its two package
// manifests, its Unity version file and every Packages/<folder>/package.json.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace quenlow {

// 64 lower-case hex digits. Errors: "filesystem".
Result<std::string> workspace_fingerprint_compute(const std::filesystem::path& workspace);

}  // namespace quenlow
