// Finding Unity projects to register: a scan of a folder two levels deep,
// and the folder list of a companion project list file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quenlow {

inline constexpr std::size_t kScanFolderLimit = 2000;

// Canonical project paths in byte order. Links are never followed below the
// given folder, a project's own subfolders are not searched, and folders at
// depth 2 are tested but not listed. Errors: "invalid_path", "scan_limit",
// "filesystem" ("scan folder", "locate project").
Result<std::vector<std::string>> workspace_folder_scan(const std::string& path);

// The string elements of the file's "userProjects" array, in order.
// Errors: those of metadata_json_read, "import_format".
Result<std::vector<std::string>> project_list_read(const std::filesystem::path& path);
// The same for bytes already read from `path` (named in messages).
Result<std::vector<std::string>> project_list_parse(std::string_view bytes, const std::filesystem::path& path);

}  // namespace quenlow
