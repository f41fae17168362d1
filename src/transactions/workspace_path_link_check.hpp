// Refuses a path inside a root when the root or any existing component on
// the way to the path (the path itself included) is a symbolic link, so a
// change never reads or writes through a link.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace quenlow {

// `relative` must already be safe (relative_path_sanitize). Components that do
// not exist yet are passed over. Error: "workspace_symlink".
Result<void> workspace_path_link_check(const std::filesystem::path& root, const std::filesystem::path& relative);

}  // namespace quenlow
