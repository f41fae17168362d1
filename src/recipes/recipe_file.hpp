// Recipe files (".quenlowrecipe", format "quenlow.recipe") and companion
// templates (".alcomtemplate"), told apart by content: export, import and
// the reviewed import whose fingerprint covers the file's bytes and
// everything the recipe inherits.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "records/recipe_record.hpp"
#include "store/store.hpp"

namespace quenlow {

inline constexpr std::string_view kRecipeFormat = "quenlow.recipe";
inline constexpr std::string_view kCompanionTemplateType = "com.tessikor9.vrc-get.custom-template";

// Supplies the recipe catalog when the reader needs it (a template's custom
// parent, the duplicate test); read afresh on each call.
using RecipeCatalogSource = std::function<Result<std::vector<Recipe>>()>;

// A parsed recipe document or companion template as a recipe with an empty
// id. Errors: "recipe_format", "recipe_version", "template_version",
// "template_parent", "template_asset", "template_packages",
// "template_duplicate", and the catalog's own.
Result<Recipe> recipe_document_read(const json::Value& document, const RecipeCatalogSource& catalog);

// An import read once: the bytes that were parsed are the bytes that are hashed.
struct RecipeFileRead {
  Recipe recipe;
  std::string file_hash;  // SHA-256 of the bytes, lower-case hex
};
// Reads the file (16 MiB limit, regular files only) and its recipe.
Result<RecipeFileRead> recipe_file_read(Store& store, const std::filesystem::path& path);

// The recipe flattened with its chain, as a standalone document: keys sorted
// at every level, pretty, no final newline.
Result<std::string> recipe_export_document(const std::vector<Recipe>& catalog, std::string_view id);
// Writes recipe_export_document to the path, replacing it atomically.
Result<void> recipe_file_export(Store& store, std::string_view id, const std::filesystem::path& path);

// Saves the file's recipe under a new id and gives it.
Result<std::string> recipe_file_import(Store& store, const std::filesystem::path& path);
// Changes nothing; the resolved id is a throw-away one.
Result<RecipeImportPreview> recipe_file_preview(Store& store, const std::filesystem::path& path);
// Previews again and saves only when the fingerprint is the given text;
// "recipe_changed" otherwise.
Result<std::string> recipe_file_import_checked(Store& store, const std::filesystem::path& path,
                                               std::string_view fingerprint);

// SHA-256 of {"fileHash", "resolved" with its id emptied}, compact, keys sorted.
std::string recipe_import_fingerprint(std::string_view file_hash, ResolvedRecipe resolved);

}  // namespace quenlow
