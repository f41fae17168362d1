// Moves a prepared file or folder onto its destination in one rename.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace quenlow {

// Never replaces what stands at `destination` and never copies: the prepared
// entry must lie on the destination's file system. Errors: "path_encoding"
// for a path holding a null character, "filesystem" ("publish workspace").
Result<void> workspace_publish(const std::filesystem::path& prepared, const std::filesystem::path& destination);

}  // namespace quenlow
