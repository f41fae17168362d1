// Where a new workspace folder (restored, copied, created, migrated) goes,
// and the staging folder beside it in which it is built.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace quenlow {

// Checks the destination and answers it with its parent in canonical form.
// The parent's missing folders are created (and stay). Errors:
// "destination_path", "destination_name", "unsafe_path", "filesystem",
// "destination_nested", "destination_exists".
Result<std::filesystem::path> workspace_destination_resolve(std::string_view destination,
                                                            const std::optional<std::filesystem::path>& source);

// A new, empty folder inside `parent`, named as temporaries are (`prefix`
// must be ".quenlow-<word>-" or "creation-preview-", so that a sweep after
// a kill recognises it); removed with its contents when the guard goes,
// unless kept.
class StagingFolder {
 public:
  static Result<StagingFolder> create(const std::filesystem::path& parent, std::string_view prefix, std::string_view action);
  StagingFolder(StagingFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder();
  const std::filesystem::path& path() const { return path_; }
  // The folder was moved away: nothing is left to remove.
  void keep() { path_.clear(); }

 private:
  explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace quenlow
