// Workspace registration, scans, list import, edits and collections.
#include "collections/collection_edit.hpp"
#include "main/dispatcher.hpp"
#include "projects/workspace_import.hpp"
#include "projects/workspace_patch.hpp"
#include "projects/workspace_scan.hpp"

namespace quenlow {

namespace {

// Taken by value so that both the error and the result can be moved out. Folders that were refused
// are listed inside ImportResult, so they travel in a normal answer; only a failure of the import
// as a whole becomes an error.
Result<std::string> import_answer(Result<ImportResult> result) {
  if (!result) return std::unexpected(std::move(result).error());
  return import_result_serialize(std::move(*result));
}

}  // namespace

void commands_register_workspaces() {
  auto& table = command_table();
  table["workspace_add"] = [](CommandCall& call) {
    auto paths = call.arg<std::vector<std::string>>("paths");
    if (!paths) return;
    call.run_with_store([paths = std::move(*paths)](std::shared_ptr<Store> store) {
      return import_answer(workspace_import(*store, paths));
    });
  };
  // Needs no data directory: it only looks at folders.
  table["workspace_discover"] = [](CommandCall& call) {
    auto path = call.path_arg("path");
    if (!path) return;
    call.run([path = std::move(*path)]() -> Result<std::string> { return answer_json(TRY(workspace_folder_scan(path))); });
  };
  table["workspace_import_list"] = [](CommandCall& call) {
    auto path = call.path_arg("path");
    if (!path) return;
    call.run_with_store([path = std::move(*path)](std::shared_ptr<Store> store) -> Result<std::string> {
      // The list is read first, so a file that can't be read returns its error before the import
      // starts. From there on it is the same import as workspace_add, with the same form of
      // answer.
      std::vector<std::string> paths = TRY(project_list_read(path));
      return import_answer(workspace_import(*store, paths));
    });
  };
  table["workspace_update"] = [](CommandCall& call) {
    auto id = call.arg<std::string>("id");
    if (!id) return;
    auto patch = call.arg<ProjectPatch>("patch");
    if (!patch) return;
    // mutable lets the patch be moved out of the closure; without it the captures are const and
    // the move could not take the contents. The body can therefore run just once with a full
    // patch.
    call.run_with_store([id = std::move(*id), patch = std::move(*patch)](std::shared_ptr<Store> store) mutable {
      return answer_void(workspace_patch_apply(*store, id, std::move(patch)));
    });
  };
  table["collection_save"] = [](CommandCall& call) {
    // A null id is allowed: the outer optional says whether the argument could be read, and an
    // inner nullopt goes on to collection_record_save for it to handle.
    auto id = call.arg_or<std::optional<std::string>>("id", std::nullopt);
    if (!id) return;
    auto name = call.arg<std::string>("name");
    if (!name) return;
    auto color = call.arg<std::string>("color");
    if (!color) return;
    call.run_with_store([id = std::move(*id), name = std::move(*name), color = std::move(*color)](
                            std::shared_ptr<Store> store) -> Result<std::string> {
      return answer_json(TRY(collection_record_save(*store, id, name, color)));
    });
  };
  table["collection_remove"] = [](CommandCall& call) {
    auto id = call.arg<std::string>("id");
    if (!id) return;
    call.run_with_store([id = std::move(*id)](std::shared_ptr<Store> store) {
      return answer_void(collection_record_remove(*store, id));
    });
  };
}

}  // namespace quenlow
