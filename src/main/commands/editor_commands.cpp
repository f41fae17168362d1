// The editor commands: installations, Unity sessions and the captured logs.
#include "dispatch/workspace_guards.hpp"
#include "editors/editor_discovery.hpp"
#include "editors/editor_executable.hpp"
#include "editors/editor_logs.hpp"
#include "editors/editor_registry.hpp"
#include "editors/editor_sessions.hpp"
#include "main/dispatcher.hpp"

namespace quenlow {

// Handlers decode on the calling thread and return as soon as one argument fails, because the call
// is rejected by then. The remaining work goes to the blocking pool with its own copies of the
// arguments.
void commands_register_editors() {
  auto& table = command_table();
  table["editor_discover"] = [](CommandCall& call) {
    // The roots must be sent, though the list may be empty; a missing key rejects the call.
    auto roots = call.arg<std::vector<std::string>>("roots");
    if (!roots) return;
    call.run_with_store([roots = std::move(*roots)](std::shared_ptr<Store> store) -> Result<std::string> {
      return editor_discovery_serialize(TRY(editor_installations_discover(*store, roots)));
    });
  };
  table["editor_register"] = [](CommandCall& call) {
    // A NUL in the path is answered with "path_encoding" here, before anything is queued.
    auto path = call.path_arg("path");
    if (!path) return;
    auto version = call.arg<std::string>("version");
    if (!version) return;
    call.run_with_store([path = std::move(*path), version = std::move(*version)](std::shared_ptr<Store> store) -> Result<std::string> {
      // This command passes the manual source itself; the caller cannot choose another one.
      return answer_json(TRY(editor_installation_register(*store, path, version, editor_source::manual)));
    });
  };
  table["editor_forget"] = [](CommandCall& call) {
    auto id = call.arg<std::string>("id");
    if (!id) return;
    // The return type is deduced from answer_void. An added early return of std::unexpected would
    // need the type spelled out, as the neighbouring bodies do.
    call.run_with_store([id = std::move(*id)](std::shared_ptr<Store> store) { return answer_void(editor_installation_forget(*store, id)); });
  };
  // Needs neither the library nor the data directory.
  table["editor_inspect"] = [](CommandCall& call) {
    auto path = call.path_arg("path");
    if (!path) return;
    call.run([path = std::move(*path)]() -> Result<std::string> {
      return editor_installation_serialize(TRY(editor_executable_inspect(path)));
    });
  };
  table["editor_launch"] = [](CommandCall& call) {
    auto projectId = call.arg<std::string>("projectId");
    if (!projectId) return;
    // The outer optional tells whether decoding worked, the inner one whether an editor was named.
    // A missing key or null gives a filled outer and an empty inner optional, so the launch goes
    // on without an id; a number rejects the call.
    auto editorId = call.arg_or<std::optional<std::string>>("editorId", std::nullopt);
    if (!editorId) return;
    auto runtime = call.runtime().shared_from_this();
    call.run_with_store([runtime, projectId = std::move(*projectId),
                         editorId = std::move(*editorId)](std::shared_ptr<Store> store) -> Result<std::string> {
      // Held to the end: no operation of the workspace can start meanwhile.
      auto guard = TRY(editor_launch_guard(*runtime->monitor, *runtime->workspace_action_lock, projectId));
      return answer_json(TRY(editor_session_start(*runtime->editor_sessions, *store, projectId, editorId)));
    });
  };
  // The session commands need no store: they answer also without a data directory.
  table["editor_sessions"] = [](CommandCall& call) {
    // Captures the shared sessions alone, which keeps them alive for the task without holding the
    // runtime.
    call.run([sessions = call.runtime().editor_sessions]() -> Result<std::string> {
      return answer_json(TRY(editor_session_list(*sessions)));
    });
  };
  table["editor_focus"] = [](CommandCall& call) {
    auto projectId = call.arg<std::string>("projectId");
    if (!projectId) return;
    call.run([sessions = call.runtime().editor_sessions, projectId = std::move(*projectId)] {
      return answer_void(editor_session_focus(*sessions, projectId));
    });
  };
  table["diagnostics_logs"] = [](CommandCall& call) {
    call.run_with_store([](std::shared_ptr<Store> store) -> Result<std::string> {
      // The log functions get the store's path, not the store itself.
      return answer_json(TRY(editor_log_list(store->path)));
    });
  };
  table["diagnostics_read"] = [](CommandCall& call) {
    auto path = call.path_arg("path");
    // Also covers a path refused for its NUL: path_arg has answered the call by then, so a second
    // answer here would be dropped.
    if (!path) return;
    call.run_with_store([path = std::move(*path)](std::shared_ptr<Store> store) -> Result<std::string> {
      return answer_json(TRY(editor_log_read(store->path, path)));
    });
  };
}

}  // namespace quenlow
