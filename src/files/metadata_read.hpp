// Bounded reads of JSON files that another program writes or may change
// (workspace manifests, listings, source lists, recipes, inbox files), and
// the rule for package identifiers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace quenlow {

inline constexpr std::uint64_t kMetadataLimit = 16777216;  // 16 MiB

// The whole file parsed as one generic value (object keys in byte order).
// Only regular files are opened, without blocking, so a FIFO or device
// fails at once. Errors: "filesystem", "manifest_size", "invalid_json".
Result<json::Value> metadata_json_read(const std::filesystem::path& path);

// The same file's bytes, unparsed, under the same limit and rules: for a
// reader that must hash exactly the bytes it parses.
Result<std::string> metadata_file_read(const std::filesystem::path& path);
// Parses bytes read by metadata_file_read. Error: "invalid_json" naming the path.
Result<json::Value> metadata_json_parse(std::string_view bytes, const std::filesystem::path& path);
// The same for `relative` below an open folder (AT_FDCWD: the working
// folder); `path` is the file's name in messages.
Result<json::Value> metadata_json_read_at(int dir_fd, const std::filesystem::path& relative, const std::filesystem::path& path);
// The same for `relative` below the open `folder`, whose path names the
// file in messages only when one is needed.
Result<json::Value> metadata_json_read_below(int dir_fd, const std::filesystem::path& folder, const std::string& relative);

// "invalid_json" / "Invalid JSON in {path}: {error}".
AppError metadata_json_error(const std::filesystem::path& path, std::string_view error);

// 1 to 214 bytes of a-z 0-9 - . _, starting with a letter, no "..".
// Also keeps Packages/<id> inside the workspace.
bool package_id_valid(std::string_view text);

}  // namespace quenlow
