// checkpoint_create, archive_inspect, archive_restore, workspace_copy,
// workspace_recycle_preview, workspace_recycle, migration_preview,
// migration_apply and checkpoint_forget.
#include "dispatch/operation.hpp"
#include "dispatch/workspace_guards.hpp"
#include "editors/editor_sessions.hpp"
#include "main/dispatcher.hpp"
#include "migrations/migration_plan.hpp"
#include "migrations/migration_run.hpp"
#include "projects/workspace_import.hpp"
#include "recycling/recycle_review.hpp"
#include "recycling/workspace_recycle.hpp"
#include "archive/archive_inspect.hpp"
#include "vault/archive_restore.hpp"
#include "vault/checkpoint_build.hpp"
#include "vault/workspace_copy.hpp"

namespace quenlow {

namespace {

// The restored folder becomes a workspace like any folder the user adds.
Result<std::optional<std::string>> restored_workspace_register(Store& store, const std::filesystem::path& folder) {
  // The import can fail in two ways. A failure of the import as a whole is returned as an error,
  // while a refusal of this folder comes back as a success that carries its message. An empty
  // optional means nothing was refused. With one entry in failed whose message is "in use", the
  // result is the text "in use" and not an error.
  ImportResult result = TRY(workspace_import(store, {folder.string()}));
  if (!result.failed.empty()) return std::optional<std::string>(result.failed.front().message);
  return std::optional<std::string>{};
}

// Shared ending for operations that yield a path: the path becomes display text inside an
// optional, and an error is wrapped again because the two results hold different value types.
OperationOutcome path_outcome(const Result<std::filesystem::path>& path) {
  if (!path) return std::unexpected(path.error());
  return std::optional<std::string>(path_display(*path));
}

}  // namespace

void commands_register_vault() {
  auto& table = command_table();
  table["checkpoint_create"] = [](CommandCall& call) {
    auto project_id = call.arg<std::string>("projectId");
    if (!project_id) return;
    auto label = call.arg<std::string>("label");
    if (!label) return;
    // The label is captured as it was sent; an empty one is not refused here.
    call.run_operation(operation_kind::checkpoint, *project_id,
                       [project_id = *project_id, label = *label](Store& store, OperationEntry& operation) {
                         return path_outcome(checkpoint_build(store, project_id, label, operation, false));
                       });
  };
  // Needs neither the library nor the data directory.
  table["archive_inspect"] = [](CommandCall& call) {
    auto path = call.path_arg("path");
    if (!path) return;
    call.run([path = *path]() -> Result<std::string> { return answer_json(TRY(archive_inspection_build(path))); });
  };
  table["archive_restore"] = [](CommandCall& call) {
    auto path = call.path_arg("path");
    if (!path) return;
    auto destination = call.path_arg("destination");
    if (!destination) return;
    // No workspace is named, hence the nullopt: the restored folder becomes one only through
    // restored_workspace_register, which goes along as a callback for the run to use.
    call.run_operation(operation_kind::restore, std::nullopt,
                       [path = *path, destination = *destination](Store& store, OperationEntry& operation) {
                         return path_outcome(
                             archive_restore_run(store, path, destination, operation, restored_workspace_register));
                       });
  };
  table["workspace_copy"] = [](CommandCall& call) {
    auto project_id = call.arg<std::string>("projectId");
    if (!project_id) return;
    auto destination = call.path_arg("destination");
    if (!destination) return;
    // The id names the workspace being copied. Unlike the restore, this run is given no callback
    // that registers the new folder.
    call.run_operation(operation_kind::copy, *project_id,
                       [project_id = *project_id, destination = *destination](Store& store, OperationEntry& operation) {
                         return path_outcome(workspace_copy_run(store, project_id, destination, operation));
                       });
  };
  table["workspace_recycle_preview"] = [](CommandCall& call) {
    auto id = call.arg<std::string>("id");
    if (!id) return;
    auto runtime = call.runtime().shared_from_this();
    call.run_with_store([runtime, id = *id](std::shared_ptr<Store> store) -> Result<std::string> {
      // The guard stays in scope until the preview has been built and turned into JSON. If it is
      // refused, TRY returns before the preview is started.
      auto guard = TRY(workspace_recycle_preview_guard(*runtime->monitor, editor_session_lister(runtime->editor_sessions),
                                                       *runtime->workspace_action_lock, id));
      return answer_json(TRY(recycle_preview(*store, id)));
    });
  };
  // Runs inside the request under the workspace action lock; no event.
  table["workspace_recycle"] = [](CommandCall& call) {
    auto id = call.arg<std::string>("id");
    if (!id) return;
    auto fingerprint = call.arg<std::string>("fingerprint");
    if (!fingerprint) return;
    auto runtime = call.runtime().shared_from_this();
    call.run_with_store([runtime, id = *id, fingerprint = *fingerprint](std::shared_ptr<Store> store) -> Result<std::string> {
      // The guarded call supplies the OperationEntry, so the work is wrapped in a function that
      // receives it. The wrapper refers to this body's store, id and fingerprint instead of
      // copying them, so it must be run before workspace_recycle_guarded returns and must not be
      // kept.
      std::function<Result<RecycleResult>(OperationEntry&)> run = [&](OperationEntry& operation) {
        return workspace_recycle_perform(*store, id, fingerprint, &operation);
      };
      return answer_json(TRY(workspace_recycle_guarded<RecycleResult>(
          *runtime->monitor, store->path, editor_session_lister(runtime->editor_sessions), *runtime->workspace_action_lock,
          id, run)));
    });
  };
  // Takes no lock of its own and consults neither Dispatch nor the sessions.
  table["migration_preview"] = [](CommandCall& call) {
    auto options = call.arg<MigrationOptions>("options");
    if (!options) return;
    call.run_with_store([options = *options](std::shared_ptr<Store> store) -> Result<std::string> {
      return answer_json(TRY(migration_preview_build(*store, options)));
    });
  };
  // The plan and its fingerprint are checked by the worker, not here.
  table["migration_apply"] = [](CommandCall& call) {
    auto options = call.arg<MigrationOptions>("options");
    if (!options) return;
    auto fingerprint = call.arg<std::string>("fingerprint");
    if (!fingerprint) return;
    // The workspace id is read out of options in the same call that captures options. C++ does not
    // fix the order in which arguments are evaluated, so the capture has to copy: with a move, the
    // closure could be built first and projectId read from an emptied object.
    call.run_operation(operation_kind::migration, options->projectId,
                       [options = *options, fingerprint = *fingerprint](Store& store, OperationEntry& operation) {
                         return path_outcome(migration_apply_run(store, options, fingerprint, operation));
                       });
  };
  table["checkpoint_forget"] = [](CommandCall& call) {
    auto id = call.arg<std::string>("id");
    if (!id) return;
    // A false is a valid value. The test below asks just whether the flag could be read, and its
    // value goes on to checkpoint_record_forget unexamined.
    auto delete_archive = call.arg<bool>("deleteArchive");
    if (!delete_archive) return;
    call.run_with_store([id = *id, delete_archive = *delete_archive](std::shared_ptr<Store> store) {
      return answer_void(checkpoint_record_forget(*store, id, delete_archive));
    });
  };
}

}  // namespace quenlow
