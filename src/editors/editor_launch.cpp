// Opening a workspace in Unity: the checks, the start and the library record.
#include "editors/editor_sessions.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/ids.hpp"
#include "core/text.hpp"
#include "editors/editor_executable.hpp"
#include "editors/editor_registry.hpp"
#include "editors/unity_paths.hpp"
#include "editors/unity_version.hpp"
#include "editors/workspace_unity_lock.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "store/activity.hpp"
#include "transactions/pending_check.hpp"

namespace quenlow {

namespace {

// The editor a launch uses: the one asked for, else the workspace's own,
// else the registered one matching the workspace's version.
const Editor* launch_editor_choose(const Library& library, const ProjectRecord& workspace,
                                   const std::optional<std::string>& editorId, const std::string& version,
                                   const std::optional<std::string>& revision) {
  // An id that is not registered gives null with no fall back to the next choice, so the launch
  // ends in editor_missing instead of starting an editor nobody picked. The same holds for the
  // workspace's own editor id. The result points into library.editors and is valid only as long as
  // that library.
  if (editorId) return editor_find_by_id(library.editors, *editorId);
  if (workspace.editorId) return editor_find_by_id(library.editors, *workspace.editorId);
  return editor_matching_find(library.editors, version,
                              revision ? std::optional<std::string_view>(*revision) : std::nullopt);
}

// spec holds bare descriptor numbers while the two UniqueFd members own them, so this object must
// live until process_spawn has returned.
struct PreparedStart {
  ProcessSpec spec;
  UniqueFd captured_log;  // with console capture: the log, our end
  UniqueFd captured_dup;
};

}  // namespace

Result<EditorSession> editor_session_start(EditorSessions& sessions, Store& store, std::string_view projectId,
                                           std::optional<std::string> editorId) {
  // Held until the function returns, so two starts of one workspace cannot both pass the running
  // check before either has stored its entry.
  auto guard = TRY(sessions.lock.lock());
  if (auto existing = sessions.entries.find(std::string(projectId)); existing != sessions.entries.end()) {
    // An entry may outlive its process. Only one still running blocks the start; an exited one
    // stays in the map until the new session replaces it below.
    auto exited = existing->second.process.try_wait();
    if (!exited) return std::unexpected(editor_state_error(exited.error()));
    if (!*exited)
      return std::unexpected(error_new("editor_running", "This workspace already has an editor process started by Quenlow."));
  }

  Library library = TRY(library_load(store));
  // A reference into the local library, which therefore must stay unchanged for the rest of the
  // function.
  const ProjectRecord& workspace =
      *TRY(library_workspace_find(library, projectId, "That workspace is no longer in your library."));
  std::filesystem::path workspace_path(workspace.path);
  TRYV(transaction_pending_check(workspace_path));
  TRYV(workspace_unity_lock_check(workspace_path));

  WorkspaceUnityVersion read = TRY(workspace_unity_version_read(workspace_path));
  std::string version = unity_version_text(read.version);
  const Editor* chosen = launch_editor_choose(library, workspace, editorId, version, read.revision);
  if (!chosen)
    return std::unexpected(
        error_new("editor_missing", fmt::format("Register Unity {} to open this workspace.", version)));
  Editor editor = *chosen;
  // Compares version texts exactly, so 2022.3.22f1 does not open a workspace of 2022.3.21f1. This
  // applies even to an editor chosen by id.
  if (editor.version != version)
    return std::unexpected(error_new(
        "editor_mismatch", fmt::format("This workspace requires Unity {}, but the selected editor is {}. Review an "
                                       "editor migration before changing versions.",
                                       version, editor.version)));
  // Revisions are compared only when both sides have one; a missing revision does not block the
  // launch.
  if (editor.revision && read.revision && unity_revision_differs(*editor.revision, *read.revision))
    return std::unexpected(error_new("editor_revision",
                                     "The registered editor revision differs from this workspace. Review a migration "
                                     "or choose the matching installation."));
  // The record may be stale, so the file on disk is located and inspected again. A version that
  // cannot be determined passes, but one that differs from the record stops the launch.
  std::filesystem::path executable = TRY(editor_executable_locate(editor.path));
  EditorInstallation installation = TRY(editor_executable_inspect(executable.native()));
  if (installation.version && *installation.version != editor.version)
    return std::unexpected(
        error_new("editor_changed", "The editor executable changed after registration. Register its current version again."));
  if (installation.revision && read.revision && unity_revision_differs(*installation.revision, *read.revision))
    return std::unexpected(error_new("editor_revision",
                                     "The current executable revision differs from this workspace. Choose the "
                                     "matching installation or review a migration."));

  // Created only after the editor checks, so a launch they refuse leaves no log folder or file
  // behind.
  std::filesystem::path log_folder = store.path / "editor-logs";
  std::error_code ec;
  std::filesystem::create_directories(log_folder, ec);
  if (ec) return std::unexpected(error_from_io("create editor log folder", log_folder, ec));
  // A fresh id in the name gives each start its own default log instead of overwriting the
  // previous one.
  std::filesystem::path default_log = log_folder / (std::string(projectId) + "-" + id_generate() + ".log");

  // The workspace's list replaces the default arguments as a whole and is not merged with them; a
  // list that is set but empty means no user arguments.
  const json::StringList& user_arguments =
      workspace.editorArguments ? *workspace.editorArguments : library.preferences.defaultEditorArguments;
  std::vector<std::string> arguments = TRY(editor_launch_arguments_build(workspace, user_arguments, default_log));
  // From here on log.path, not default_log, is the file that is opened for capture and reported in
  // the session.
  LogArgument log = TRY(editor_log_argument_resolve(workspace_path, arguments, default_log));

  PreparedStart start;
  start.spec.program = TRY(unity_path_convert(executable));
  start.spec.arguments = TRY(unity_arguments_convert(arguments));
  start.spec.working_dir = TRY(unity_path_convert(workspace_path));
  start.spec.detach = ProcessSpec::Detach::session;
  if (log.console_capture) {
    // The conversions above can fail, so they run before this call creates or empties the file.
    // Mode 0600 lets only the owner read the captured output.
    start.captured_log.reset(::open(log.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600));
    if (!start.captured_log) return std::unexpected(error_from_io("create captured editor log", log.path, errno));
    // A duplicate shares the file offset with the original, so stdout and stderr follow one
    // another in the log; two separate opens would each write from the start and overwrite each
    // other. The minimum of 3 keeps the duplicate off the standard descriptors 0 to 2.
    start.captured_dup.reset(::fcntl(start.captured_log.get(), F_DUPFD_CLOEXEC, 3));
    if (!start.captured_dup) return std::unexpected(error_from_io("capture editor output", log.path, errno));
    start.spec.stdout_fd = start.captured_dup.get();
    start.spec.stderr_fd = start.captured_log.get();
  }
  auto process = process_spawn(start.spec);
  if (!process)
    return std::unexpected(error_new("editor_launch", "Unity could not start: " + os_error_text(process.error())));

  // The pid has to be read here, before the process object is moved into the map entry.
  EditorSession session{std::string(projectId), editor.id, static_cast<uint32_t>(process->pid()), timestamp_now(),
                        std::string(session_status::opening), std::nullopt, utf8_sanitize(log.path.native()), true};
  sessions.entries.insert_or_assign(std::string(projectId), EditorSessionEntry{std::move(*process), session, false});
  // The entry is stored before the library is updated. If the update fails, the caller gets an
  // error although Unity has started, but the process stays tracked and a second attempt is still
  // refused while it runs.
  TRYV(library_editor_launch(store, projectId, read.version));
  return session;
}

Result<void> library_editor_launch(Store& store, std::string_view projectId, const UnityVersion& version) {
  return library_update(store, [&](Library& library) -> Result<void> {
    // Looks the workspace up again in the library passed in, because it may have been removed
    // since the launch loaded its own copy.
    ProjectRecord* record =
        TRY(library_workspace_find(library, projectId, "The workspace was removed while Unity was starting."));
    record->lastOpenedAt = timestamp_now();
    activity_add(library, "editor-launch",
                 fmt::format("Started Unity {} for {}.", unity_version_text(version), record->name),
                 std::string(projectId));
    return ok();
  });
}

}  // namespace quenlow
