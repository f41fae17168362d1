// The rules a transaction's (or a recovery's) list of relative paths obeys.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"

namespace quenlow {

inline constexpr std::size_t kTransactionPathLimit = 10000;

// At most 10,000 paths, each safe and below Assets, Packages or
// ProjectSettings (ASCII case ignored), none equal to or inside another
// (keys with "/" separators and A-Z folded). Changes nothing on disk.
// Errors: "transaction_paths", "unsafe_path".
Result<void> transaction_paths_check(const std::vector<std::string>& paths);

}  // namespace quenlow
