// The captured Unity logs in the data directory's "editor-logs" folder:
// listed newest first and read from their last MiB, never outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace quenlow {

inline constexpr std::size_t kLogListEntryLimit = 10000;  // directory entries looked at
inline constexpr std::size_t kLogListLimit = 500;         // files answered
inline constexpr uint64_t kLogReadLimit = 1048576;        // bytes read from a log's end

struct LogFile {
  std::string name;
  std::string path;  // the data directory as given, "editor-logs", the name
  uint64_t bytes = 0;
  std::optional<std::string> modifiedAt;

  QUENLOW_JSON(LogFile, Missing::RequireNonOptional, Unknown::Ignore, name, path, bytes, modifiedAt)
};

struct LogText {
  std::string path;  // canonical
  std::string text;  // UTF-8, invalid sequences replaced
  bool truncated = false;
  bool ready = false;  // false while the file does not exist

  QUENLOW_JSON(LogText, Missing::RequireNonOptional, Unknown::Ignore, path, text, truncated, ready)
};

// Files directly in "editor-logs" (folders and links skipped), newest first,
// at most 500. No folder: an empty list.
Result<std::vector<LogFile>> editor_log_list(const std::filesystem::path& data_dir);

// The last MiB of one file inside "editor-logs" (subfolders included). The
// file is opened beneath the folder without following any link, so nothing
// outside it can be read, also when entries change during the call.
Result<LogText> editor_log_read(const std::filesystem::path& data_dir, const std::string& path);

}  // namespace quenlow
