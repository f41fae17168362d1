// Every transaction folder still present in the library's workspaces, for
// the Recovery page. Read-only: problems with one workspace or one folder
// become warnings or "unreadable" items, never a failure of the list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "store/store.hpp"

namespace quenlow {

inline constexpr std::size_t kRecoveryListFolderLimit = 2000;

struct RecoveryItem {
  std::string id;
  std::string projectId;
  std::string projectName;
  std::string path;
  std::string state;  // the journal's word, or "unreadable"
  std::optional<std::string> issue;
  QUENLOW_JSON(RecoveryItem, Missing::RequireNonOptional, Unknown::Ignore, id, projectId, projectName, path, state, issue)
};

struct RecoveryList {
  std::vector<RecoveryItem> items;  // by projectName, then id, bytewise
  std::vector<std::string> warnings;
  QUENLOW_JSON(RecoveryList, Missing::RequireNonOptional, Unknown::Ignore, items, warnings)
};

// Every workspace, or only those whose id equals `project_id`.
// Errors: library_load's, "project_missing".
Result<RecoveryList> recovery_list_build(Store& store, const std::optional<std::string>& project_id);

std::string recovery_list_serialize(const RecoveryList& list);

}  // namespace quenlow
