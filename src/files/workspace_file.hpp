// One file or folder of a workspace file list.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quenlow {

struct WorkspaceFile {
  std::filesystem::path path;  // the workspace folder joined with the entry's names
  std::string relative;        // names joined by "/", valid UTF-8
  std::uint64_t size = 0;
  std::optional<std::chrono::system_clock::time_point> modified;
  bool directory = false;
};

}  // namespace quenlow
