// The Unity processes started for workspaces: one session per workspace,
// kept in memory only, its state worked out again on every look.
//
// Lock order: the workspace action lock (held by the callers), then the
// registry's lock, then the library locks. No Dispatch lock is taken while
// the registry's lock is held.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/lock.hpp"
#include "dispatch/workspace_guards.hpp"
#include "editors/unity_version.hpp"
#include "platform/process.hpp"
#include "platform/top_windows.hpp"
#include "records/editor_record.hpp"
#include "store/store.hpp"

namespace quenlow {

namespace session_status {
inline constexpr std::string_view opening = "opening";  // alive, no visible window seen yet
inline constexpr std::string_view running = "running";  // alive, a visible window seen at least once
inline constexpr std::string_view closed = "closed";    // exit 0 after a window was seen
inline constexpr std::string_view failed = "failed";    // any other exit
}  // namespace session_status

struct EditorSession {
  std::string projectId;
  std::string editorId;
  uint32_t pid = 0;
  std::string startedAt;
  std::string status;
  std::optional<int32_t> exitCode;
  std::string logPath;
  bool focusAvailable = true;

  QUENLOW_JSON(EditorSession, Missing::RequireNonOptional, Unknown::Ignore, projectId, editorId, pid, startedAt, status,
               exitCode, logPath, focusAvailable)
};

struct EditorSessionEntry {
  Process process;
  EditorSession session;
  bool windowSeen = false;  // once true, stays true
};

struct EditorSessions {
  explicit EditorSessions(std::shared_ptr<WindowSystem> window_system)
      : lock("editor_state", "The editor process monitor is unavailable."), windows(std::move(window_system)) {}

  PoisonMutex lock;                                   // guards `entries`
  std::map<std::string, EditorSessionEntry> entries;  // by workspace id, bytewise
  const std::shared_ptr<WindowSystem> windows;
};

// Checks the workspace, its editor and the arguments, starts Unity with its
// log in "editor-logs" and records the launch. The caller holds the
// workspace action lock and has made sure no operation of it runs.
Result<EditorSession> editor_session_start(EditorSessions& sessions, Store& store, std::string_view projectId,
                                           std::optional<std::string> editorId);

// Every session after a refresh from its process and windows, in workspace
// id order.
Result<std::vector<EditorSession>> editor_session_list(EditorSessions& sessions);

// Brings the session's Unity window forward (restoring it when iconic).
Result<void> editor_session_focus(EditorSessions& sessions, std::string_view projectId);

// The library change of a launch: lastOpenedAt and the activity entry.
// "editor_state" from a failed process or system call.
AppError editor_state_error(const std::error_code& ec);

Result<void> library_editor_launch(Store& store, std::string_view projectId, const UnityVersion& version);

const Editor* editor_find_by_id(const std::vector<Editor>& editors, std::string_view id);
// True when the lengths differ or a byte differs after ASCII lower-casing.
bool unity_revision_differs(std::string_view a, std::string_view b);

// The session list as the Dispatch guards read it.
EditorSessionList editor_session_lister(std::shared_ptr<EditorSessions> sessions);

}  // namespace quenlow
