// The inspected view of one workspace that the library page shows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "editors/editor_record.hpp"
#include "projects/project_record.hpp"

namespace quenlow {

struct WorkspaceIssue {
  std::string code;
  std::string message;
  QUENLOW_JSON(WorkspaceIssue, Missing::RequireNonOptional, Unknown::Ignore, code, message)
};

struct WorkspacePackage {
  std::string id;
  std::string name;
  std::string version;
  bool present = false;
  QUENLOW_JSON(WorkspacePackage, Missing::RequireNonOptional, Unknown::Ignore, id, name, version, present)
};

struct WorkspaceView {
  std::string id;
  std::string path;
  std::string name;
  bool favorite = false;
  std::optional<std::string> collectionId;
  std::vector<std::string> tags;
  std::string note;
  std::string addedAt;
  std::optional<std::string> lastOpenedAt;
  std::optional<std::string> editorId;
  std::optional<std::vector<std::string>> editorArguments;
  std::string kind = "other";
  std::optional<std::string> unityVersion;
  std::optional<std::string> unityRevision;
  std::string status = "ready";
  std::vector<WorkspaceIssue> issues;
  std::vector<WorkspacePackage> packages;
  std::optional<std::string> modifiedAt;
  std::optional<std::string> matchingEditorId;
  QUENLOW_JSON(WorkspaceView, Missing::RequireNonOptional, Unknown::Ignore, id, path, name, favorite, collectionId, tags,
               note, addedAt, lastOpenedAt, editorId, editorArguments, kind, unityVersion, unityRevision, status, issues,
               packages, modifiedAt, matchingEditorId)
};

// Never fails: problems become the view's status and issues.
WorkspaceView workspace_inspect(const ProjectRecord& record, const std::vector<Editor>& editors);

}  // namespace quenlow
