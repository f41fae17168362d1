// Putting library.previous.json back when library.json is lost or damaged:
// a preview with a fingerprint, and an apply that retains everything it
// replaces under library-recovery/<id>/.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "store/store.hpp"

namespace quenlow {

struct LibraryRecoveryReview {
  bool canRestore = false;
  std::string reason;
  std::string fingerprint;
  std::string dataDirectory;
  std::string currentPath;
  std::string previousPath;
  std::optional<uint64_t> previousRevision;
  uint64_t projects = 0;
  uint64_t collections = 0;
  uint64_t repositories = 0;
  uint64_t editors = 0;
  std::optional<std::string> modifiedAt;
  std::string savedDirectory;
  QUENLOW_JSON(LibraryRecoveryReview, Missing::RequireNonOptional, Unknown::Ignore, canRestore, reason, fingerprint,
               dataDirectory, currentPath, previousPath, previousRevision, projects, collections, repositories, editors,
               modifiedAt, savedDirectory)
};

struct LibraryRestoreResult {
  std::string savedPath;
  uint64_t restoredRevision = 0;
  QUENLOW_JSON(LibraryRestoreResult, Missing::RequireNonOptional, Unknown::Ignore, savedPath, restoredRevision)
};

Result<LibraryRecoveryReview> library_recovery_inspect(const std::filesystem::path& data_directory);
// The caller holds the workspace action lock and has checked that no operation runs.
Result<LibraryRestoreResult> library_snapshot_restore(const std::filesystem::path& data_directory, const std::string& fingerprint);

}  // namespace quenlow
