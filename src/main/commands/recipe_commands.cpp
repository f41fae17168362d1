// recipe_list, recipe_resolve, recipe_save, recipe_remove, recipe_favorite,
// recipe_import, recipe_export, recipe_import_preview and recipe_import_checked;
// workspace_creation_preview and workspace_create.
#include "main/dispatcher.hpp"
#include "recipes/creation_preview.hpp"
#include "recipes/creation_run.hpp"
#include "recipes/recipes.hpp"

namespace quenlow {

// Handlers follow one pattern: decode on the calling thread, return if that failed, then move the
// arguments into a body that gets the store on the pool. Only workspace_create goes through
// run_operation.
void commands_register_recipes() {
  auto& table = command_table();
  table["recipe_list"] = [](CommandCall& call) {
    call.run_with_store([](std::shared_ptr<Store> store) -> Result<std::string> {
      return answer_json(TRY(recipe_catalog_list(*store)));
    });
  };
  table["recipe_resolve"] = [](CommandCall& call) {
    auto id = call.arg<std::string>("id");
    if (!id) return;
    call.run_with_store([id = std::move(*id)](std::shared_ptr<Store> store) -> Result<std::string> {
      // The chain is resolved against the whole catalog, so the list is read fresh for each call;
      // if that read fails, its error is the answer.
      std::vector<Recipe> catalog = TRY(recipe_catalog_list(*store));
      return answer_json(TRY(recipe_chain_resolve(catalog, id)));
    });
  };
  table["recipe_save"] = [](CommandCall& call) {
    // Taken as a generic value first, so a repeated key keeps its last value.
    auto value = call.arg<json::Value>("recipe");
    if (!value) return;
    // Turns the generic value into a recipe before anything is queued, so a malformed record is
    // rejected as an argument and never reaches recipe_record_save.
    auto recipe = recipe_from_value(*value);
    if (!recipe) {
      call.reject_argument("recipe", recipe.error().message);
      return;
    }
    // Mutable, because the captured recipe is moved into the save; the body runs once.
    call.run_with_store([recipe = std::move(*recipe)](std::shared_ptr<Store> store) mutable -> Result<std::string> {
      return answer_json(TRY(recipe_record_save(*store, std::move(recipe))));
    });
  };
  table["recipe_remove"] = [](CommandCall& call) {
    auto id = call.arg<std::string>("id");
    if (!id) return;
    call.run_with_store([id = std::move(*id)](std::shared_ptr<Store> store) { return answer_void(recipe_record_remove(*store, id)); });
  };
  table["recipe_favorite"] = [](CommandCall& call) {
    auto id = call.arg<std::string>("id");
    if (!id) return;
    // The wanted state is sent, not toggled, so repeating a call asks for the same result.
    auto value = call.arg<bool>("value");
    if (!value) return;
    call.run_with_store([id = std::move(*id), value = *value](std::shared_ptr<Store> store) {
      return answer_void(recipe_favorite_set(*store, id, value));
    });
  };
  table["recipe_import"] = [](CommandCall& call) {
    auto path = call.path_arg("path");
    if (!path) return;
    call.run_with_store([path = std::move(*path)](std::shared_ptr<Store> store) -> Result<std::string> {
      return answer_json(TRY(recipe_file_import(*store, path)));
    });
  };
  table["recipe_export"] = [](CommandCall& call) {
    auto id = call.arg<std::string>("id");
    if (!id) return;
    // Decoded after the id, so when both are bad the caller hears about the id only.
    auto path = call.path_arg("path");
    if (!path) return;
    call.run_with_store([id = std::move(*id), path = std::move(*path)](std::shared_ptr<Store> store) {
      return answer_void(recipe_file_export(*store, id, path));
    });
  };
  table["recipe_import_preview"] = [](CommandCall& call) {
    auto path = call.path_arg("path");
    if (!path) return;
    call.run_with_store([path = std::move(*path)](std::shared_ptr<Store> store) -> Result<std::string> {
      // Takes the same kind of path as recipe_import but answers what recipe_file_preview finds
      // for it.
      return answer_json(TRY(recipe_file_preview(*store, path)));
    });
  };
  table["recipe_import_checked"] = [](CommandCall& call) {
    auto path = call.path_arg("path");
    if (!path) return;
    // Only decoded here; comparing it is left to recipe_file_import_checked, which gets it
    // together with the path. Plain recipe_import asks for no fingerprint.
    auto fingerprint = call.arg<std::string>("fingerprint");
    if (!fingerprint) return;
    call.run_with_store([path = std::move(*path), fingerprint = std::move(*fingerprint)](std::shared_ptr<Store> store) -> Result<std::string> {
      return answer_json(TRY(recipe_file_import_checked(*store, path, fingerprint)));
    });
  };
  table["workspace_creation_preview"] = [](CommandCall& call) {
    auto recipe_id = call.arg<std::string>("recipeId");
    if (!recipe_id) return;
    auto editor_id = call.arg<std::string>("editorId");
    if (!editor_id) return;
    // Takes the same recipeId and editorId as workspace_create, but answers with the preview
    // itself, not with an operation's id.
    call.run_with_store([recipe_id = *recipe_id, editor_id = *editor_id](std::shared_ptr<Store> store) -> Result<std::string> {
      return answer_json(TRY(creation_preview_build(*store, recipe_id, editor_id)));
    });
  };
  // Answers the operation's id at once; every check of the arguments happens
  // in the worker and ends the operation, not the command.
  table["workspace_create"] = [](CommandCall& call) {
    auto recipe_id = call.arg<std::string>("recipeId");
    if (!recipe_id) return;
    auto editor_id = call.arg<std::string>("editorId");
    if (!editor_id) return;
    // Taken with arg, not path_arg, so the text of the path is not examined before the operation
    // starts.
    auto destination = call.arg<std::string>("destination");
    if (!destination) return;
    auto fingerprint = call.arg<std::string>("fingerprint");
    if (!fingerprint) return;
    // No workspace id is passed to the guards, only the kind. The lambda owns copies of all four
    // arguments, since the worker uses them after this handler has returned.
    call.run_operation(operation_kind::create, std::nullopt,
                       [recipe_id = *recipe_id, editor_id = *editor_id, destination = *destination,
                        fingerprint = *fingerprint](Store& store, OperationEntry& operation) -> OperationOutcome {
                         auto created = workspace_create_run(store, recipe_id, editor_id, destination, fingerprint, operation);
                         // By now the command has had its answer, so a failure here is reported as
                         // the operation's outcome.
                         if (!created) return std::unexpected(created.error());
                         // On success the outcome's text is the created path in display form.
                         return std::optional<std::string>(path_display(*created));
                       });
  };
}

}  // namespace quenlow
