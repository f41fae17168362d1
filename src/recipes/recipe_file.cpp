/*
 * Turns a JSON file into an unsaved recipe and a stored recipe back into a file. An import runs
 * from bytes to JSON to one of two readers, picked by the document's own marker, then through the
 * duplicate test; the saving functions hand the result to recipe_record_save, which does the field
 * checks. The preview path also resolves the recipe against the current catalog and hashes the
 * outcome, and the checked import repeats that work and compares hashes before it saves. A recipe
 * read here keeps an empty id until it is saved.
 */
#include "recipes/recipe_file.hpp"

#include <algorithm>

#include "core/ids.hpp"
#include "files/file_helpers.hpp"
#include "files/metadata_read.hpp"
#include "recipes/recipe_catalog.hpp"
#include "recipes/recipe_library.hpp"
#include "recipes/recipe_resolve.hpp"
#include "recipes/recipe_store.hpp"

namespace quenlow {

namespace {

AppError error_not_a_recipe() {
  return error_new("recipe_format", "Choose a Quenlow recipe or a compatible companion template JSON file.");
}

// The member when it is a string.
const std::string* string_member(const json::Value& object, std::string_view key) {
  auto found = object.find(std::string(key));
  if (found == object.end() || !found->is_string()) return nullptr;
  // The pointer leads into the document, so it holds only while that document lives unchanged.
  // Callers copy the text out.
  return &found->get_ref<const std::string&>();
}

// Unsigned values are tested first and signed ones after. A float such as 1.0 matches neither test
// and is refused, as is the string "1".
bool is_integer_one(const json::Value& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() == 1;
  if (value.is_number_integer()) return value.get<std::int64_t>() == 1;
  return false;
}

Result<Recipe> recipe_document_member(const json::Value& document) {
  auto version = document.find("schemaVersion");
  if (version == document.end() || !is_integer_one(*version))
    return std::unexpected(error_new("recipe_version", "This Quenlow recipe format is unsupported."));
  auto member = document.find("recipe");
  // A missing "recipe" member goes to the record reader as null, so the reader's own message
  // explains the problem under the "recipe_format" code.
  auto recipe = recipe_from_value(member == document.end() ? json::Value() : *member);
  if (!recipe) return std::unexpected(error_new("recipe_format", std::move(recipe.error().message)));
  // An id in the file is dropped, so saving makes a new one. Kept, it could replace a saved recipe
  // with the same id or be refused as reserved.
  recipe->id.clear();
  return std::move(*recipe);
}

// Gives the id of the recipe to inherit from, or nothing when "base" is absent, empty or not a
// string. The suffix tests come first and need no catalog: a base of "example.avatars" becomes
// "builtin:avatar". Any other base must equal the `importedFrom` of a recipe already in the
// catalog, which is why a custom parent has to be imported before its child.
Result<std::optional<std::string>> template_parent(const json::Value& document, const RecipeCatalogSource& catalog) {
  const std::string* base = string_member(document, "base");
  if (!base || base->empty()) return std::nullopt;
  if (base->ends_with(".blank")) return std::string(kBuiltinBlank);
  if (base->ends_with(".avatars")) return std::string(kBuiltinAvatar);
  if (base->ends_with(".worlds")) return std::string(kBuiltinWorld);
  std::vector<Recipe> recipes = TRY(catalog());
  auto parent = std::ranges::find_if(recipes, [&](const Recipe& r) { return r.importedFrom == *base; });
  if (parent == recipes.end())
    return std::unexpected(
        error_new("template_parent", "Import this template\u2019s custom parent before importing the child."));
  return parent->id;
}

Result<Recipe> companion_template_read(const json::Value& document, const RecipeCatalogSource& catalog) {
  const std::string* format = string_member(document, "formatVersion");
  if (!format || *format != "1.0")
    return std::unexpected(error_new("template_version", "This companion template format is unsupported."));
  Recipe recipe;
  recipe.parentId = TRY(template_parent(document, catalog));
  // A missing or non-array "unityPackages" means no assets, but one unreadable element refuses the
  // whole template.
  if (auto packages = document.find("unityPackages"); packages != document.end() && packages->is_array())
    for (const json::Value& element : *packages) recipe.assets.push_back(TRY(template_asset_reference_read(element)));
  const std::string* name = string_member(document, "displayName");
  recipe.name = name ? *name : "Imported recipe";
  if (const std::string* unity = string_member(document, "unityVersion")) recipe.unityRange = *unity;
  recipe.description = "Imported companion template";
  // The custom kind gives way to an inherited one when the chain is resolved: a template whose
  // base ends in ".worlds" is stored as custom yet resolves to world.
  recipe.kind = recipe_kind::custom;
  if (auto dependencies = document.find("vpmDependencies"); dependencies != document.end()) {
    // Through the record reader, so a refusal carries its description.
    const std::string text = json::value_compact(*dependencies);
    auto parsed = json::document_parse(text);
    if (!parsed) return std::unexpected(error_new("template_packages", std::move(parsed.error().message)));
    auto packages = json::read_node_plain<std::map<std::string, std::string>>(*parsed, 0);
    if (!packages) return std::unexpected(error_new("template_packages", std::move(packages.error().message)));
    recipe.packages = std::move(*packages);
  }
  // This id does two jobs later: it blocks a second import of the same template, and it is what a
  // child template's "base" is matched against.
  if (const std::string* id = string_member(document, "id")) recipe.importedFrom = *id;
  return recipe;
}

}  // namespace

// Reads either format, then applies the duplicate test to both. "format" is looked at first; a
// document whose "format" is some other text can still be taken as a companion template by its
// "$type".
Result<Recipe> recipe_document_read(const json::Value& document, const RecipeCatalogSource& catalog) {
  if (!document.is_object()) return std::unexpected(error_not_a_recipe());
  Recipe recipe;
  if (const std::string* format = string_member(document, "format"); format && *format == kRecipeFormat) {
    recipe = TRY(recipe_document_member(document));
  } else if (const std::string* type = string_member(document, "$type"); type && *type == kCompanionTemplateType) {
    recipe = TRY(companion_template_read(document, catalog));
  } else {
    return std::unexpected(error_not_a_recipe());
  }
  // A Quenlow file may carry `importedFrom` too, so the test sits after both branches. Recipes
  // without the field skip it, and catalog entries without it never match.
  if (recipe.importedFrom) {
    std::vector<Recipe> recipes = TRY(catalog());
    if (std::ranges::any_of(recipes, [&](const Recipe& r) { return r.importedFrom == recipe.importedFrom; }))
      return std::unexpected(error_new("template_duplicate", "That companion template was already imported."));
  }
  return recipe;
}

Result<RecipeFileRead> recipe_file_read(Store& store, const std::filesystem::path& path) {
  std::string bytes = TRY(metadata_file_read(path));
  json::Value document = TRY(metadata_json_parse(bytes, path));
  // The catalog is passed as a function, so a plain recipe with no `importedFrom` is read without
  // touching the library.
  Recipe recipe = TRY(recipe_document_read(document, [&store] { return recipe_catalog_list(store); }));
  return RecipeFileRead{std::move(recipe), sha256_hex(bytes)};
}

Result<std::string> recipe_export_document(const std::vector<Recipe>& catalog, std::string_view id) {
  ResolvedRecipe resolved = TRY(recipe_chain_resolve(catalog, id));
  // Only resolved values are copied. Id, parent and `importedFrom` stay unset, so the file needs
  // no ancestors on import and does not trip the duplicate test. The merged Unity range is written
  // out even when no recipe in the chain named one.
  Recipe standalone;
  standalone.name = std::move(resolved.name);
  standalone.description = std::move(resolved.description);
  standalone.kind = std::move(resolved.kind);
  standalone.unityRange = std::move(resolved.unityRange);
  standalone.packages = std::move(resolved.packages);
  standalone.assets = std::move(resolved.assets);
  standalone.exactEditor = std::move(resolved.exactEditor);
  standalone.sourceProject = std::move(resolved.sourceProject);

  json::Value document = json::Value::object();
  document["format"] = std::string(kRecipeFormat);
  document["recipe"] = recipe_to_value(standalone);
  // Must stay a number that is_integer_one accepts, or our own exports could not be imported
  // again.
  document["schemaVersion"] = 1;
  json::Writer writer(true);
  writer.value(document);
  return writer.take();
}

Result<void> recipe_file_export(Store& store, std::string_view id, const std::filesystem::path& path) {
  std::vector<Recipe> catalog = TRY(recipe_catalog_list(store));
  std::string text = TRY(recipe_export_document(catalog, id));
  return file_write_atomic(path, text);
}

Result<std::string> recipe_file_import(Store& store, const std::filesystem::path& path) {
  RecipeFileRead read = TRY(recipe_file_read(store, path));
  return recipe_record_save(store, std::move(read.recipe));
}

// Takes the resolved recipe by value, so emptying its id leaves the caller's copy as it was. The
// preview makes a fresh id each time; left in, it would give two previews of the same unchanged
// file different fingerprints.
std::string recipe_import_fingerprint(std::string_view file_hash, ResolvedRecipe resolved) {
  resolved.id.clear();
  json::Value input = json::Value::object();
  input["fileHash"] = std::string(file_hash);
  // The resolved form is hashed beside the file hash because a parent can change while the file
  // does not. If a parent's package range moves from "^1.0.0" to "^2.0.0", the file hash stays the
  // same but the fingerprint differs.
  input["resolved"] = json::to_value(resolved);
  return sha256_hex(json::value_compact(input));
}

Result<RecipeImportPreview> recipe_file_preview(Store& store, const std::filesystem::path& path) {
  RecipeFileRead read = TRY(recipe_file_read(store, path));
  // The id goes on a copy. `read.recipe` keeps its empty id, so a later save still generates a
  // proper one.
  Recipe candidate = read.recipe;
  candidate.id = id_generate();
  std::vector<Recipe> catalog = TRY(recipe_catalog_list(store));
  // The resolver finds recipes by id in the list it is given, so the candidate has to be in this
  // temporary catalog to be resolved with its parents. The library is not written.
  catalog.push_back(candidate);
  ResolvedRecipe resolved = TRY(recipe_chain_resolve(catalog, candidate.id));
  std::string fingerprint = recipe_import_fingerprint(read.file_hash, resolved);
  return RecipeImportPreview{std::move(read.recipe), std::move(resolved), std::move(fingerprint)};
}

Result<std::string> recipe_file_import_checked(Store& store, const std::filesystem::path& path,
                                               std::string_view fingerprint) {
  // The file is read once here, and the recipe saved below comes from that same read. Reading the
  // file again after the comparison would let unreviewed content through.
  RecipeImportPreview preview = TRY(recipe_file_preview(store, path));
  if (preview.fingerprint != fingerprint)
    return std::unexpected(error_new(
        "recipe_changed", "The recipe file or its inherited requirements changed after your review. Review it again."));
  return recipe_record_save(store, std::move(preview.recipe));
}

}  // namespace quenlow
