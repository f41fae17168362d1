// What a restore of a ZIP archive would produce, read from its central
// directory and local headers only, and the refusals that keep a hostile
// archive from ever being unpacked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace quenlow {

inline constexpr uint64_t kArchiveEntryLimit = 200000;
inline constexpr std::string_view kCheckpointManifestName = ".quenlow/checkpoint.json";

struct ArchiveInspection {
  std::string path;
  uint64_t fileCount = 0;
  uint64_t bytes = 0;
  uint64_t compressedBytes = 0;
  bool unityProject = false;
  bool hasIntegrityManifest = false;
  std::vector<std::string> entries;
  QUENLOW_JSON(ArchiveInspection, Missing::RequireNonOptional, Unknown::Ignore, path, fileCount, bytes, compressedBytes,
               unityProject, hasIntegrityManifest, entries)
};

// An entry name made safe to join onto a folder. "\" separates names as "/"
// does (archives made on Windows write it), and the components it yields
// pass every other check, so "a\\b", "\x" and "C:\x" stay refused.
Result<std::filesystem::path> archive_name_sanitize(std::string_view name);

Result<ArchiveInspection> archive_inspection_build(const std::filesystem::path& archive);
// The same on a descriptor the caller opened (and keeps) for the archive.
Result<ArchiveInspection> archive_inspection_build_fd(int fd, const std::filesystem::path& archive);

}  // namespace quenlow
