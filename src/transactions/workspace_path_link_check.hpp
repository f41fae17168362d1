// Refuses a path inside a root when the root or any existing prefix of the
// path is a symbolic link, so a change never writes through a link.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace quenlow {

Result<void> workspace_path_link_check(const std::filesystem::path& root, const std::filesystem::path& relative);

}  // namespace quenlow
