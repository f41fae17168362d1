// The one "is this path inside that one" check. Lexical: both paths are
// normalised first ("." and "a/.." removed, doubled and trailing separators
// ignored) and then compared component by component; nothing is looked up
// on disk, so callers resolve links themselves where it matters.
#pragma once

#include <filesystem>
#include <optional>

namespace quenlow {

// The rest of `inner` below `outer` ("" when they are the same path), or
// nothing when `inner` is not `outer` and does not lie below it.
std::optional<std::filesystem::path> path_rest_within(const std::filesystem::path& inner,
                                                      const std::filesystem::path& outer);

// `inner` is `outer` or lies below it.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// `inner` lies below `outer` and is not `outer` itself.
bool path_below(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace quenlow
