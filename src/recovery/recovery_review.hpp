// The review of one interrupted transaction: what a restoration would do
// path by path, whether it can be done now, and a fingerprint of everything
// that depends on. The apply computes it again under the workspace lock and
// refuses when the fingerprint moved.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "records/project_record.hpp"
#include "store/store.hpp"
#include "transactions/journal.hpp"
#include "transactions/rescue.hpp"

namespace quenlow {

inline constexpr std::uint64_t kRecoveryEntryLimit = 1000000;
inline constexpr std::uint64_t kRecoveryByteLimit = 1099511627776ULL;  // 2^40
// The state word of a transaction folder whose journal cannot be read.
inline constexpr std::string_view kUnreadableState = "unreadable";

// The state of one path: absent is {false, 0, "missing"}.
struct FileState {
  bool exists = false;
  std::uint64_t bytes = 0;
  std::string hash = "missing";
};

struct RecoveryReviewEntry {
  std::string relative;
  std::string action;  // "restore", "remove" or "keep"
  std::string status;  // "unchanged", "pending", "done" or "blocked"
  bool currentExists = false;
  std::uint64_t currentBytes = 0;
  bool previousExists = false;
  std::uint64_t previousBytes = 0;
  QUENLOW_JSON(RecoveryReviewEntry, Missing::RequireNonOptional, Unknown::Ignore, relative, action, status, currentExists,
               currentBytes, previousExists, previousBytes)
};

struct RecoveryReview {
  std::string id;
  std::string projectId;
  std::string projectName;
  std::string path;
  std::string state;
  std::string fingerprint;
  bool canRestore = false;
  bool resume = false;
  std::vector<RecoveryReviewEntry> entries;
  std::vector<std::string> warnings;
  std::string savedPath;
  QUENLOW_JSON(RecoveryReview, Missing::RequireNonOptional, Unknown::Ignore, id, projectId, projectName, path, state,
               fingerprint, canRestore, resume, entries, warnings, savedPath)

  // Not sent to the page: what a restoration performs, in journal order.
  std::vector<RescueStep> steps;
};

// The first record with the id, in library order. Error: "project_missing".
Result<ProjectRecord> recovery_project_find(Store& store, std::string_view project_id);

// Digest of a file or of a whole folder (names and contents), without
// following links below it. Errors: "recovery_size", "recovery_path",
// "recovery_encoding", "recovery_symlink", "recovery_read", "filesystem".
Result<FileState> recovery_path_state(const std::filesystem::path& path);

// The review of a loaded transaction; the caller holds the workspace lock.
Result<RecoveryReview> recovery_review_compute(const ProjectRecord& record, const Transaction& transaction);

// A transaction folder whose journal cannot be loaded: nothing can be
// restored, but keeping the current workspace moves the folder into history
// untouched. The fingerprint covers the whole folder and the load error.
// Errors: those of recovery_path_state, "recovery_exists", "workspace_symlink".
Result<RecoveryReview> recovery_review_unreadable(const ProjectRecord& record, const std::filesystem::path& workspace,
                                                  std::string_view id, const AppError& load_error);

// True when `id` names a real folder directly inside the workspace's
// transactions folder (one plain name, no link on the way).
bool recovery_folder_present(const std::filesystem::path& workspace, std::string_view id);

// The error for a change whose journal could not be loaded and whose folder
// is not there: "recovery_finished" when nothing stands at its place (the
// change ended, perhaps in another process just now), else `error` itself.
AppError recovery_load_error(const std::filesystem::path& workspace, std::string_view id, AppError error);

// The review an apply acts on: the journal's, or the unreadable-folder
// review when the journal cannot be loaded but its folder is there.
// `transaction` receives the loaded journal when there is one.
Result<RecoveryReview> recovery_review_load(const ProjectRecord& record, std::string_view id,
                                            std::optional<Transaction>& transaction);

// recovery_preview: lock, load, review, unlock.
Result<RecoveryReview> recovery_preview_build(Store& store, std::string_view project_id, std::string_view id);

std::string recovery_review_serialize(const RecoveryReview& review);

// <workspace>/.quenlow/recoveries/<id>
std::filesystem::path recovery_history_folder(const std::filesystem::path& workspace, std::string_view id);

}  // namespace quenlow
