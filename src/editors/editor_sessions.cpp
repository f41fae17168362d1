/*
 * Derives the state of tracked Unity processes from two questions, whether the process has exited
 * and whether it has a window, asked under the registry's lock. Listing stores the answers in the
 * entries and returns copies; focusing asks both again for one entry and stores nothing. What a
 * listing learns about windows is kept, since it later decides how an exit is judged.
 */
#include "editors/editor_sessions.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace quenlow {

namespace {

// Exit code 0 alone is not enough: (0, true) gives closed, while (0, false) and (1, true) give
// failed. `window_seen` is what earlier listings found, as an ended process is not searched for
// windows.
std::string status_after_exit(int code, bool window_seen) {
  return std::string(code == 0 && window_seen ? session_status::closed : session_status::failed);
}

}  // namespace

AppError editor_state_error(const std::error_code& ec) { return error_new("editor_state", os_error_text(ec)); }

// Returns a pointer into `editors`, valid until the vector changes, or null for an unknown id.
const Editor* editor_find_by_id(const std::vector<Editor>& editors, std::string_view id) {
  auto it = std::find_if(editors.begin(), editors.end(), [&](const Editor& editor) { return editor.id == id; });
  return it == editors.end() ? nullptr : &*it;
}

bool unity_revision_differs(std::string_view a, std::string_view b) {
  return a.size() != b.size() || ascii_lower(a) != ascii_lower(b);
}

Result<std::vector<EditorSession>> editor_session_list(EditorSessions& sessions) {
  // Held over both loops, so the entries searched for are the ones updated afterwards.
  auto guard = TRY(sessions.lock.lock());
  // Exits first; then one window search for every live session that has not
  // shown a window yet (a seen window keeps the session "running").
  std::vector<pid_t> searching;
  for (auto& [id, entry] : sessions.entries) {
    auto exited = entry.process.try_wait();
    // One failed look ends the whole listing; entries already visited keep their new state.
    if (!exited) return std::unexpected(editor_state_error(exited.error()));
    if (*exited) {
      entry.session.exitCode = **exited;
      entry.session.status = status_after_exit(**exited, entry.windowSeen);
    } else if (!entry.windowSeen) {
      searching.push_back(entry.process.pid());
    }
  }
  std::unordered_map<pid_t, WindowId> windows;
  // Without a window system the map stays empty, and a live session with no window seen stays
  // "opening".
  if (!searching.empty() && sessions.windows) windows = sessions.windows->windows_find(searching);
  std::vector<EditorSession> list;
  list.reserve(sessions.entries.size());
  for (auto& [id, entry] : sessions.entries) {
    // Entries with an exit code got their final status in the first loop and must not be set back
    // to a live one.
    if (!entry.session.exitCode) {
      if (windows.contains(entry.process.pid())) entry.windowSeen = true;
      entry.session.status = std::string(entry.windowSeen ? session_status::running : session_status::opening);
    }
    list.push_back(entry.session);
  }
  return list;
}

Result<void> editor_session_focus(EditorSessions& sessions, std::string_view projectId) {
  auto guard = sessions.lock.lock();
  if (!guard) return std::unexpected(error_new("editor_state", "The editor monitor is unavailable."));
  auto found = sessions.entries.find(std::string(projectId));
  if (found == sessions.entries.end())
    return std::unexpected(error_new("editor_missing", "No Unity session is tracked for this workspace."));
  EditorSessionEntry& entry = found->second;
  auto exited = entry.process.try_wait();
  if (!exited) return std::unexpected(editor_state_error(exited.error()));
  // The exit is only reported here; the next listing records the code and status.
  if (*exited) return std::unexpected(error_new("editor_closed", "This Unity session has already closed."));
  pid_t pid = entry.process.pid();
  std::unordered_map<pid_t, WindowId> windows;
  if (sessions.windows) windows = sessions.windows->windows_find(std::span<const pid_t>(&pid, 1));
  auto window = windows.find(pid);
  if (window == windows.end())
    return std::unexpected(
        error_new("editor_window", "Unity has not opened a visible window yet. Try again when it finishes loading."));
  // `sessions.windows` cannot be null here: without it the map is empty and the call has already
  // returned.
  if (!sessions.windows->window_raise(window->second))
    return std::unexpected(error_new("editor_focus", "The desktop could not bring Unity forward. Select it from the window list."));
  return ok();
}

EditorSessionList editor_session_lister(std::shared_ptr<EditorSessions> sessions) {
  // The callable shares ownership, so the registry lives as long as the lister does. Each call
  // takes the registry's lock through editor_session_list.
  return [sessions = std::move(sessions)]() -> Result<std::vector<EditorSessionInfo>> {
    std::vector<EditorSession> list = TRY(editor_session_list(*sessions));
    std::vector<EditorSessionInfo> info;
    info.reserve(list.size());
    // Moving the strings out is fine because `list` holds copies, not the registry's entries.
    for (EditorSession& session : list) info.push_back({std::move(session.projectId), std::move(session.status)});
    return info;
  };
}

}  // namespace quenlow
