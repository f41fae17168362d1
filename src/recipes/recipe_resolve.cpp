/*
 * Folds a recipe and its ancestors into one set of requirements. The parent links are walked
 * upwards from the requested recipe, the chain is turned round, and each recipe is then merged
 * from root to leaf: ranges narrow, exact editors must agree, assets add up, and the source folder
 * and kind follow the recipe nearest the leaf that gives one. The exact editor is held against the
 * Unity range only after the whole chain is merged, since the two may come from different recipes.
 * Conflicts end the work with an error, while missing files only add warnings.
 */
#include "recipes/recipe_resolve.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "core/semver/semver.hpp"
#include "editors/unity_version.hpp"
#include "files/metadata_read.hpp"

namespace quenlow {

namespace {

AppError error_cycle() {
  return error_new("recipe_cycle", "These recipes contain an inheritance cycle or exceed the 64-level limit.");
}

// A path text holding a NUL would be cut short by the C calls: it names no file of ours.
bool is_existing(std::string_view path, bool folder) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  std::error_code ec;
  // The error_code form keeps an unreadable path from throwing; it just counts as not existing.
  // Links are followed, so a link to a folder passes as a folder.
  auto status = std::filesystem::status(std::filesystem::path(path), ec);
  if (ec) return false;
  return folder ? std::filesystem::is_directory(status) : std::filesystem::is_regular_file(status);
}

// The chain from the requested recipe up to its root.
Result<std::vector<const Recipe*>> chain_collect(const std::vector<Recipe>& recipes, std::string_view id) {
  std::vector<const Recipe*> chain;
  std::set<std::string, std::less<>> seen;
  std::string current(id);
  for (;;) {
    // Stops a loop as soon as an id returns: for A based on B and B based on A, the third step
    // tries A again and fails.
    if (!seen.insert(current).second) return std::unexpected(error_cycle());
    // Tested before the next recipe is added, so a chain of exactly 64 recipes passes and a 65th
    // is refused.
    if (chain.size() == kRecipeChainLimit) return std::unexpected(error_cycle());
    auto found = std::ranges::find_if(recipes, [&](const Recipe& r) { return r.id == current; });
    // Reached for a lost parent and equally for a requested id that is not in the list.
    if (found == recipes.end())
      return std::unexpected(error_new("recipe_parent", "A recipe in this chain is missing: " + current));
    // The chain holds pointers into the caller's vector, which must not be changed while the chain
    // is in use.
    chain.push_back(&*found);
    if (!found->parentId) break;
    current = *found->parentId;
  }
  // Puts the root first and the requested recipe last, which the merge order and the use of
  // `chain.back()` both rely on.
  std::ranges::reverse(chain);
  return chain;
}

}  // namespace

AppError error_recipe_unity_range(std::string_view recipe_name) {
  return error_new("recipe_unity", std::string(recipe_name) + " has an invalid Unity range.");
}

Result<ResolvedRecipe> recipe_chain_resolve(const std::vector<Recipe>& recipes, std::string_view id) {
  std::vector<const Recipe*> chain = TRY(chain_collect(recipes, id));
  const Recipe& requested = *chain.back();

  // The neutral start: intersecting with it leaves the first recipe's range unchanged, and it
  // remains the result when no recipe sets one.
  semver::Range range = semver::range_any();
  std::optional<std::string> exact;
  std::optional<std::string> source;
  std::string kind = requested.kind;
  ResolvedRecipe out;
  std::set<std::string, std::less<>> assets_taken;

  for (const Recipe* recipe : chain) {
    if (recipe->unityRange) {
      auto parsed = semver::range_parse(*recipe->unityRange);
      if (!parsed) return std::unexpected(error_recipe_unity_range(recipe->name));
      range = semver::range_intersect(range, *parsed);
      // Checked after every step, so the first recipe that leaves no version stops the merge. A
      // root asking for ">=2022.3.0" and a child asking for "<2022.3.0" end here.
      if (semver::range_is_empty(range))
        return std::unexpected(error_new("recipe_unity", "The inherited Unity requirements have no overlapping version."));
    }
    if (recipe->exactEditor) {
      if (!unity_version_parse(*recipe->exactEditor))
        return std::unexpected(error_new("recipe_editor", "A recipe contains an invalid exact Unity editor version."));
      // The versions are compared as text. Repeating an ancestor's exact editor is fine, but a
      // child cannot replace it with another one.
      if (exact && *exact != *recipe->exactEditor)
        return std::unexpected(
            error_new("recipe_editor", "The inherited recipes require different exact Unity editor versions."));
      exact = *recipe->exactEditor;
    }
    for (const auto& [package, text] : recipe->packages) {
      if (!package_id_valid(package))
        return std::unexpected(error_new("recipe_package", "Invalid recipe package identifier: " + package));
      auto parsed = semver::range_parse(text);
      if (!parsed)
        return std::unexpected(error_new("recipe_package", package + " has an invalid recipe version range."));
      semver::Range combined = *parsed;
      // A package named by several recipes keeps only versions that all of them accept. With "*"
      // held from a built-in and "^3.1.0" from its child, the result is the child's range; with
      // "^2.0.0" held instead, nothing overlaps and the merge fails.
      if (auto held = out.packages.find(package); held != out.packages.end()) {
        // The held text is our own canonical form, so it parses back.
        auto before = semver::range_parse(held->second);
        if (!before)
          return std::unexpected(error_new("recipe_package", package + " has an invalid recipe version range."));
        combined = semver::range_intersect(*before, combined);
        if (semver::range_is_empty(combined))
          return std::unexpected(error_new(
              "recipe_package", "Inherited requirements for " + package + " have no overlapping version."));
      }
      out.packages.insert_or_assign(package, semver::range_canonical(combined));
    }
    for (std::string_view item : recipe->assets) {
      std::string asset(item);
      // The first mention of an asset fixes its place, and later ones are skipped along with their
      // warning. A root with [a, b] and a child with [b, c] give [a, b, c].
      if (!assets_taken.insert(asset).second) continue;
      out.assets.push_back(asset);
      if (!is_existing(asset, false)) out.warnings.push_back("Unity asset package is missing: " + asset);
    }
    // A later recipe overrides an ancestor's folder. Its existence is tested after the loop, so a
    // missing folder that was overridden gives no warning.
    if (recipe->sourceProject) source = recipe->sourceProject;
    // Custom never replaces a kind already found. For the chain avatar, custom, custom the result
    // is avatar; the requested recipe's own kind remains only when the whole chain is custom.
    if (recipe->kind != recipe_kind::custom) kind = recipe->kind;
    out.chain.push_back(recipe->name);
  }

  if (exact) {
    // Unity ranges speak of year.minor.patch alone.
    UnityVersion unity = *unity_version_parse(*exact);
    semver::Version plain{unity.year, unity.minor, unity.patch, {}, {}};
    if (!semver::range_satisfies(range, plain))
      return std::unexpected(
          error_new("recipe_unity", "The exact Unity version falls outside the inherited Unity range."));
  }
  if (source && !is_existing(*source, true)) out.warnings.push_back("Source template folder is missing: " + *source);

  // Id, name and description come from the requested recipe alone and are not inherited.
  out.id = requested.id;
  out.name = requested.name;
  out.kind = std::move(kind);
  out.description = requested.description;
  out.unityRange = semver::range_canonical(range);
  out.exactEditor = std::move(exact);
  out.sourceProject = std::move(source);
  return out;
}

}  // namespace quenlow
