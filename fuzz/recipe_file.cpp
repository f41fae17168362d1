// Recipe files and companion templates: the bytes as an imported file, read
// against a fixed catalog (the built-ins and one imported template), then
// resolved, fingerprinted and exported; an exported document must read back
// as the recipe it was made from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/semver/semver.hpp"
#include "files/file_helpers.hpp"
#include "fuzz_check.hpp"
#include "files/metadata_read.hpp"
#include "recipes/recipes.hpp"

using namespace quenlow;

namespace {

// Builds the catalog in two steps: the entries `recipe_catalog_from` gives for an empty library,
// then one imported recipe whose id is fixed, so the catalog is the same for each input and a
// finding can be replayed.
std::vector<Recipe> catalog() {
  std::vector<Recipe> list = recipe_catalog_from(Library{});
  Recipe parent = builtin_recipe_build("6a1f0c2e-9b7d-4e3a-8c5b-1d2e3f4a5b6c", "Imported parent", "", "custom",
                                       "com.example.tool");
  // Hanging the imported recipe under a built-in one makes it a middle link, so a document that
  // builds on it resolves through more than one parent.
  parent.parentId = std::string(kBuiltinAvatar);
  parent.importedFrom = "com.example.parent";
  list.push_back(parent);
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.size() > kMetadataLimit) return 0;
  auto document = metadata_json_parse(bytes, "fuzz.quenlowrecipe");
  if (!document) return 0;
  const std::vector<Recipe> recipes = catalog();
  // The catalog is passed as a callback returning a Result; this one always succeeds, so a refusal
  // is never due to a failed catalog load.
  auto read = recipe_document_read(*document, [&] { return Result<std::vector<Recipe>>(recipes); });
  if (!read) {
    FUZZ_CHECK(!read.error().code.empty() && !read.error().message.empty());
    return 0;
  }
  FUZZ_CHECK(read->id.empty());

  // The record survives its generic form.
  auto again = recipe_from_value(recipe_to_value(*read));
  FUZZ_CHECK(again && *again == *read);

  Recipe candidate = *read;
  // The recipe was read with an empty id, and `recipe_chain_resolve` is asked for it by id, so it
  // needs one that differs from the imported parent's.
  candidate.id = "0f9e8d7c-6b5a-4c3d-9e2f-1a0b9c8d7e6f";
  // The candidate goes into a copy; `recipes` stays without it for reading the exported document
  // back below.
  std::vector<Recipe> list = recipes;
  list.push_back(candidate);
  auto resolved = recipe_chain_resolve(list, candidate.id);
  // An accepted document may still have a chain that doesn't resolve. Once it does resolve, the
  // export below has to succeed.
  if (!resolved) return 0;
  FUZZ_CHECK(!resolved->chain.empty() && resolved->chain.size() <= kRecipeChainLimit);
  FUZZ_CHECK(semver::range_parse(resolved->unityRange));
  for (const auto& [id, range] : resolved->packages) FUZZ_CHECK(semver::range_parse(range));
  // 64 is the length of a SHA-256 digest in hex: 32 bytes, two digits each.
  FUZZ_CHECK(recipe_import_fingerprint(sha256_hex(bytes), *resolved).size() == 64);

  auto exported = recipe_export_document(list, candidate.id);
  FUZZ_CHECK(exported);
  auto exported_document = metadata_json_parse(*exported, "export.quenlowrecipe");
  FUZZ_CHECK(exported_document);
  auto back = recipe_document_read(*exported_document, [&] { return Result<std::vector<Recipe>>(recipes); });
  FUZZ_CHECK(back);
  // The export is flattened: what the chain contributed now stands in the document itself, so it
  // names no parent and its own fields equal the resolved ones.
  FUZZ_CHECK(!back->parentId && back->unityRange == resolved->unityRange && back->packages == resolved->packages &&
             back->assets == resolved->assets && back->kind == resolved->kind && back->name == resolved->name);
  // Standing alone, it resolves to the same requirements.
  std::vector<Recipe> alone = recipe_catalog_from(Library{});
  // This catalog lacks the imported parent, so a requirement still left to that parent would show
  // up as a difference here.
  Recipe flat = *back;
  flat.id = candidate.id;
  alone.push_back(flat);
  auto flat_resolved = recipe_chain_resolve(alone, flat.id);
  FUZZ_CHECK(flat_resolved && flat_resolved->unityRange == resolved->unityRange &&
             flat_resolved->packages == resolved->packages && flat_resolved->exactEditor == resolved->exactEditor);
  return 0;
}
