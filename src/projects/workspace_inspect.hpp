// The inspected view of one workspace that the library page shows.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "records/editor_record.hpp"
#include "records/project_record.hpp"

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

// What inspection found; written after the record's own members.
struct WorkspaceHealth {
  std::string kind = "other";
  std::optional<std::string> unityVersion;
  std::optional<std::string> unityRevision;
  std::string status = "ready";
  std::vector<WorkspaceIssue> issues;
  std::vector<WorkspacePackage> packages;
  std::optional<std::string> modifiedAt;
  std::optional<std::string> matchingEditorId;
  QUENLOW_JSON(WorkspaceHealth, Missing::RequireNonOptional, Unknown::Ignore, kind, unityVersion, unityRevision, status,
               issues, packages, modifiedAt, matchingEditorId)
};

// The view the library page shows: the record's members, then its health, in one object.
struct WorkspaceView {
  ProjectRecord record;
  WorkspaceHealth health;
};

// Never fails: problems become the view's status and issues. Reads the
// folder only; takes no lock.
WorkspaceView workspace_inspect(const ProjectRecord& record, const std::vector<Editor>& editors);

// Every record's view, in record order; workspaces are inspected in parallel.
Result<std::vector<WorkspaceView>> workspace_inspect_all(const std::vector<ProjectRecord>& records,
                                                         const std::vector<Editor>& editors);

// The same findings without copies of the records, for a caller that writes
// each record next to its health.
WorkspaceHealth workspace_health_inspect(const ProjectRecord& record, const std::vector<Editor>& editors);
Result<std::vector<WorkspaceHealth>> workspace_health_all(std::span<const ProjectRecord> records,
                                                         const std::vector<Editor>& editors);

}  // namespace quenlow

template <>
struct quenlow::json::Codec<quenlow::WorkspaceView> {
  static void write(Writer& w, const quenlow::WorkspaceView& view) {
    w.begin_object();
    Codec<quenlow::ProjectRecord>::write_members(w, view.record);
    Codec<quenlow::WorkspaceHealth>::write_members(w, view.health);
    w.end_object();
  }
};
