/*
 * Merges update requests for the locked packages into the project's basket, reviews the result and
 * saves it. One pass over the lock table compares each package not skipped with the catalog,
 * collecting the requests to add and the counts behind the notices. The basket is read, extended
 * and written back under one lock, and the write comes last, so an error earlier in the run leaves
 * the saved basket as it was.
 */
#include "packages/update_all.hpp"

#include <set>

#include "catalog/catalog.hpp"
#include "catalog/listing.hpp"
#include "core/semver/semver.hpp"
#include "packages/basket.hpp"
#include "resolver/vpm_manifest.hpp"
#include "files/metadata_read.hpp"
#include "editors/unity_version.hpp"
#include "resolver/review_plan_files.hpp"

namespace quenlow {

Result<BasketPlan> basket_update_all_run(Store& store, const std::string& project_id) {
  // The guard lives until the function returns; letting it go between the read and the write could
  // lose a request saved by someone else.
  auto basket_guard = TRY(basket_lock_acquire());
  std::vector<PackageRequest> basket = TRY(basket_file_read(store, project_id));
  // Taken before the loop appends to the basket. With two requests held and four locked packages
  // not named by them, the result is preserved 2 and added 4.
  const std::size_t preserved = basket.size();
  std::set<std::string> basket_ids;
  for (const auto& request : basket) basket_ids.insert(request.id);

  const Library library = TRY(library_load(store));
  // Points into `library`, which therefore has to stay alive as long as the workspace is used.
  const ProjectRecord* workspace =
      TRY(library_workspace_find(library, project_id, "This workspace was removed from the library."));
  const UnityVersion unity = TRY(workspace_unity_version_read(workspace->path)).version;
  const json::Value manifest = TRY(vpm_manifest_read(workspace->path));
  const std::shared_ptr<const CatalogView> catalog = TRY(catalog_build(store));
  const bool allow_prerelease = library.preferences.allowPrerelease;

  std::uint32_t missing = 0;
  std::vector<std::string> updatable;
  std::uint32_t added = 0;
  for (const auto& [name, entry] : manifest.at("locked").items()) {
    if (basket_ids.contains(name)) {
      bool update_asked = false;
      // A package already asked to update is still compared with the catalog, so it counts in the
      // notices, but no second request is added for it.
      for (const auto& request : basket) update_asked = update_asked || (request.id == name && request.action == "update");
      if (!update_asked) continue;  // an install or remove request decides this package
    }
    if (!package_id_valid(name)) {
      return std::unexpected(error_new("package_id", "The lock table has an invalid package identifier."));
    }
    auto version_member = entry.is_object() ? entry.find("version") : entry.end();
    std::optional<semver::Version> installed;
    if (entry.is_object() && version_member != entry.end() && version_member->is_string()) {
      if (auto parsed = semver::version_parse(version_member->get_ref<const std::string&>())) installed = std::move(*parsed);
    }
    // One unreadable version ends the whole run, since there is nothing to compare the listed
    // versions with.
    if (!installed) {
      return std::unexpected(
          error_new("package_update", name + " has an invalid installed version. Review a package repair first."));
    }
    // `offered` means some version is listed at all; `newer` means one also passes the filters
    // below. With 1.2.0 installed, prereleases off and just 1.3.0-beta.1 listed, the package is
    // offered but not newer, so it is neither missing nor updatable.
    bool offered = false;
    bool newer = false;
    for (const CatalogEntry& candidate : catalog->packages) {
      const PackageManifest& listed = *candidate.manifest;
      if (listed.name != name) continue;
      offered = true;
      // Once a newer version is found, further candidates cannot change either flag.
      if (newer || !package_unity_supports(listed, unity)) continue;
      auto version = semver::version_parse(listed.version);
      if (!version || semver::version_compare(*version, *installed) <= 0) continue;
      if (semver::version_has_prerelease(*version) && !allow_prerelease) continue;
      newer = true;
    }
    if (!offered) ++missing;
    if (newer) updatable.push_back(name);
    // The request is added even when nothing newer was found. It names no version, which leaves
    // the choice to the review.
    if (!basket_ids.contains(name)) {
      basket.push_back(PackageRequest{name, "update", std::nullopt});
      ++added;
    }
  }

  TRYV(basket_requests_check(basket));
  ReviewPlan plan = TRY(review_plan_create(store, project_id, basket, false));
  // Counted among packages with a newer usable version, so one that is simply up to date is not
  // reported as held back.
  const std::size_t held_back = locked_version_match_count(updatable, plan.selected, manifest);

  std::vector<std::string> notices;
  if (missing > 0) {
    notices.push_back(std::to_string(missing) +
                      " installed package(s) have no versions in your enabled cached sources. Refresh or enable their "
                      "sources to check them.");
  }
  if (held_back > 0) {
    notices.push_back(std::to_string(held_back) +
                      " requested update(s) remain at their installed version because of dependency constraints. The "
                      "review shows the resulting changes.");
  }
  for (const SourceStatus& status : catalog->sources) {
    if (status.enabled && !status.cached) {
      notices.push_back(
          "Some enabled sources have no usable listing. Refresh those sources to include their available updates.");
      // One notice covers all such sources.
      break;
    }
  }

  TRYV(basket_file_write(store, project_id, std::move(basket)));
  return BasketPlan{.plan = std::move(plan),
                    .added = added,
                    .preserved = static_cast<std::uint32_t>(preserved),
                    .notices = std::move(notices)};
}

}  // namespace quenlow
