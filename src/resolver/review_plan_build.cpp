/*
 * Turns a workspace and a list of package requests into a stored plan: which packages are added,
 * updated, restored or removed, and what both manifests will hold. A snapshot of the workspace
 * comes first. The requests then edit a dependency map, candidate lists are built for each
 * reachable package, and the resolver picks one version per package. That map is shared state:
 * requests, candidate building and settling each rewrite it in turn, so those steps can't be
 * reordered. The workspace fingerprint taken at the start is compared again once the changes are
 * listed, and a difference ends the review with an error.
 */
#include "resolver/review_plan_build.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string_view>

#include "catalog/catalog.hpp"
#include "catalog/listing.hpp"
#include "core/ids.hpp"
#include "core/semver/semver.hpp"
#include "core/url/url.hpp"
#include "editors/workspace_unity_lock.hpp"
#include "resolver/vpm_manifest.hpp"
#include "platform/fs.hpp"
#include "files/metadata_read.hpp"
#include "resolver/graph_walk.hpp"
#include "resolver/legacy_assets.hpp"
#include "resolver/requirements.hpp"
#include "resolver/workspace_fingerprint.hpp"
#include "transactions/pending_check.hpp"
#include "transactions/transaction_paths.hpp"

namespace quenlow {
namespace {

namespace fs = std::filesystem;
using DependencyMap = std::map<std::string, std::string>;
using Selection = std::map<std::string, Candidate>;
using IntactPackages = std::map<std::string, PackageManifest>;

// An absent member and one of the wrong type both come back as a shared empty object, so callers
// can loop or search without checking. The result is a reference into the document, or to the
// static empty object, so the document must outlive it.
const json::Value& member_object(const json::Value& document, const char* key) {
  static const json::Value empty = json::Value::object();
  auto it = document.find(key);
  return it != document.end() && it->is_object() ? *it : empty;
}

// An empty result has two meanings: the id is not locked, or its entry has no text version. Code
// that must tell them apart also asks whether the locked object contains the id, as changes_list
// does.
std::optional<std::string> locked_version_of(const json::Value& locked, const std::string& id) {
  auto it = locked.find(id);
  if (it == locked.end()) return std::nullopt;
  return locked_entry_version(*it);
}

// A local folder takes precedence over the source name and shows its path. Otherwise the host of
// the download URL is added to the source name when there is one; a URL that does not parse leaves
// the name as it is instead of failing the review.
std::string source_name_of(const Candidate& candidate) {
  if (candidate.localPath) return "Local folder \u00b7 " + *candidate.localPath;
  std::string name = candidate.sourceName;
  if (candidate.manifest.url) {
    auto parsed = url::url_parse(*candidate.manifest.url);
    if (parsed && parsed->has_host() && !parsed->hostname().empty()) name += " \u00b7 " + std::string(parsed->hostname());
  }
  return name;
}

// The separator goes only between reasons, so one reason stands bare and an empty list gives an
// empty text.
std::string joined(const std::vector<PackageRequirement>& requirements, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < requirements.size(); ++i) {
    if (i > 0) text += separator;
    text += requirements[i].reason;
  }
  return text;
}

// The key the transaction's overlap rule compares paths by.
std::string overlap_key(std::string_view text) {
  // Folds backslashes to slashes and ASCII capitals to lower case: "Packages\Foo" and
  // "packages/foo" both give "packages/foo". Other bytes stay unchanged. The key is for comparing
  // only; the plan keeps the path as it was found.
  std::string key(text);
  for (char& c : key) {
    if (c == '\\') c = '/';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// Unity's Packages/manifest.json; a missing file is {"dependencies":{}}.
Result<json::Value> unity_manifest_read(const fs::path& root) {
  const fs::path path = root / "Packages" / "manifest.json";
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec) return json::Value{{"dependencies", json::Value::object()}};
  return metadata_json_read(path);
}

// The catalog's versions of one package: the view is ordered by name.
std::span<const CatalogEntry> versions_of(const CatalogView& catalog, std::string_view id) {
  // equal_range compares in both directions, entry to name and name to entry, hence the two
  // overloads. They must follow the same ordering the view is sorted by, or the search can miss
  // versions.
  struct ByName {
    bool operator()(const CatalogEntry& entry, std::string_view name) const { return entry.manifest->name < name; }
    bool operator()(std::string_view name, const CatalogEntry& entry) const { return name < entry.manifest->name; }
  };
  auto [first, last] = std::equal_range(catalog.packages.begin(), catalog.packages.end(), id, ByName{});
  // The span points into the catalog's own storage, so it is valid only while the view lives. An
  // unknown id gives an empty span.
  return {first, last};
}

// Every package id the resolution can reach: the workspace's and the
// requests' ids and, transitively, the dependencies any version of them (or
// their installed copy) names. Lists of other packages are never consulted.
std::set<std::string> reachable_ids(const DependencyMap& dependencies,
                                    const std::vector<PackageRequest>& requests, const json::Value& locked,
                                    const CatalogView& catalog, const IntactPackages& intact) {
  // The set is both the result and the visited mark. An id is queued only when first inserted, so
  // packages that depend on each other (A on B, B on A) are handled once each and the loop ends.
  std::set<std::string> reached;
  std::vector<std::string> queue;
  auto reach = [&](const std::string& id) {
    if (reached.insert(id).second) queue.push_back(id);
  };
  for (const auto& [id, range] : dependencies) reach(id);
  for (const auto& request : requests) reach(request.id);
  for (const auto& [id, entry] : locked.items()) reach(id);
  while (!queue.empty()) {
    // The id is moved out before the pop, since reach() may push onto the queue and reallocate it
    // while the id is still in use.
    const std::string id = std::move(queue.back());
    queue.pop_back();
    for (const CatalogEntry& entry : versions_of(catalog, id)) {
      for (const auto& [dependency, range] : entry.manifest->vpmDependencies) reach(dependency);
    }
    if (auto installed = intact.find(id); installed != intact.end()) {
      for (const auto& [dependency, range] : installed->second.vpmDependencies) reach(dependency);
    }
  }
  return reached;
}

// The workspace as it stands when the review starts.
struct WorkspaceStart {
  // Later steps take this as const and work on copies, so the document here stays what was read
  // and can be compared with the newly built manifest at the end.
  fs::path root;
  bool allow_prerelease = false;
  UnityVersion unity;
  std::string fingerprint;
  json::Value document;  // the VPM manifest

  // Both accessors return references into this struct's document, or the shared empty object, so
  // the struct must outlive them.
  const json::Value& declared() const { return member_object(document, "dependencies"); }
  const json::Value& locked() const { return member_object(document, "locked"); }
};

// The pending-transaction and editor-lock checks come before the workspace state is recorded. The
// fingerprint is taken before the manifest is read: a change between the two that the fingerprint
// covers then shows up when content_review_build computes it again. Read the other way round, such
// a change could pass unnoticed. The workspace's own Unity version is read even when an override
// is given, so failing to read it stops the review in both cases.
Result<WorkspaceStart> workspace_start_read(Store& store, const fs::path& root,
                                            const std::optional<UnityVersion>& unity_override) {
  const Library library = TRY(library_load(store));
  const WorkspaceUnityVersion own_unity = TRY(workspace_unity_version_read(root));
  TRYV(transaction_pending_check(root));
  TRYV(workspace_unity_lock_check(root));
  std::string fingerprint = TRY(workspace_fingerprint_compute(root));
  json::Value document = TRY(vpm_manifest_read(root));
  return WorkspaceStart{.root = root,
                        .allow_prerelease = library.preferences.allowPrerelease,
                        .unity = unity_override ? *unity_override : own_unity.version,
                        .fingerprint = std::move(fingerprint),
                        .document = std::move(document)};
}

// The dependency map: what the workspace declares, else what it locks.
Result<DependencyMap> dependency_map_read(const WorkspaceStart& start) {
  // A declared entry that can't be read, has an invalid id or has an unparsable range stops the
  // review, because dropping it would silently lose a dependency.
  DependencyMap dependencies;
  for (const auto& [id, value] : start.declared().items()) {
    auto range = dependency_entry_version(value);
    if (!range) return std::unexpected(error_new("project_dependency", id + " has an invalid dependency record."));
    if (!package_id_valid(id) || !semver::range_parse(*range)) {
      return std::unexpected(error_new("project_dependency", "Invalid dependency: " + id + " " + *range));
    }
    dependencies[id] = *range;
  }
  // The fallback to locked versions runs only when nothing is declared, using each locked version
  // text as the range. Entries without a version are skipped. This happens before the requests are
  // applied, so removing the last declared package does not bring the locked ones back as direct
  // dependencies.
  if (dependencies.empty()) {
    for (const auto& [id, entry] : start.locked().items()) {
      if (auto version = locked_entry_version(entry)) dependencies[id] = *version;
    }
  }
  return dependencies;
}

// What the requests ask beyond their changes to the dependency map.
struct RequestedChanges {
  // Holds the id of each request whatever its action. An id in here loses the preference for its
  // installed version in candidate_lists_build.
  std::set<std::string> ids;
  // Passed to the resolver with the candidate lists, and used again to word the reason of a
  // removal.
  std::set<std::string> removed;
  std::map<std::string, semver::Version> floors;  // an update's installed version
  std::map<std::string, bool> asks_prerelease;  // a request's range names a pre-release
};

// The requests, in their order, applied to the dependency map.
Result<RequestedChanges> requests_apply(const std::vector<PackageRequest>& requests, const WorkspaceStart& start,
                                        DependencyMap& dependencies) {
  RequestedChanges asked;
  for (const auto& request : requests) {
    const std::string& id = request.id;
    // The insert both records the id and detects a repeat, so two requests for one package are
    // refused, even if they agree. The validity test runs first, so an invalid id is not recorded.
    if (!package_id_valid(id) || !asked.ids.insert(id).second) {
      return std::unexpected(error_new("package_request", "Each change needs a unique, valid package identifier."));
    }
    asked.asks_prerelease[id] = request.version && request.version->find('-') != std::string::npos;
    if (request.action == "install") {
      // An install without a version accepts any release through "*". The range replaces whatever
      // the workspace declared for that id.
      const std::string range = request.version.value_or("*");
      if (!semver::range_parse(range)) {
        return std::unexpected(error_new("package_range", "Invalid version range for " + id + ": " + range));
      }
      dependencies[id] = range;
    } else if (request.action == "remove") {
      // Erasing drops the package only as a direct dependency, and does nothing if it was merely
      // an indirect one. The id is recorded separately because the map alone can't tell the
      // resolver that it was removed on request.
      dependencies.erase(id);
      asked.removed.insert(id);
    } else if (request.action == "update") {
      if (request.version) {
        return std::unexpected(error_new("package_request",
                                         "Update requests use the installed version as their lower bound. Use an "
                                         "install request to select an exact version."));
      }
      // An update needs a locked version that parses, as it becomes the floor for candidates. With
      // 1.2.0 locked, a direct dependency's range becomes ">=1.2.0". An indirect dependency gets
      // the floor alone, so updating it does not turn it into a direct one.
      auto installed = locked_version_of(start.locked(), id);
      if (!installed) {
        return std::unexpected(error_new(
            "package_update", id + " is not locked in this workspace. Review it as a new package instead."));
      }
      auto floor = semver::version_parse(*installed);
      if (!floor) {
        return std::unexpected(
            error_new("package_update", id + " has an invalid installed version. Review a package repair first."));
      }
      asked.floors[id] = std::move(*floor);
      if (auto it = dependencies.find(id); it != dependencies.end()) it->second = ">=" + *installed;
    } else {
      return std::unexpected(error_new("package_request", "Choose install, update or remove for each package change."));
    }
  }
  return asked;
}

// The installed copies whose package.json names the locked id and version.
Result<IntactPackages> intact_packages_read(const WorkspaceStart& start) {
  // A copy that is missing, unreadable, invalid or of another version is left out without an
  // error. changes_list then sees a locked package that is not intact and restores it if the same
  // version is selected.
  IntactPackages intact;
  for (const auto& [id, entry] : start.locked().items()) {
    // The id becomes part of a path just below, so an invalid one ends the review before that path
    // is built.
    if (!package_id_valid(id)) {
      return std::unexpected(error_new("package_id", "Invalid locked package identifier: " + id));
    }
    auto value = metadata_json_read(start.root / "Packages" / id / "package.json");
    if (!value) continue;
    auto manifest = package_manifest_deserialize(*value);
    if (!manifest) continue;
    auto version = locked_entry_version(entry);
    if (manifest->name != id || !version || *version != manifest->version || !package_manifest_validate(*manifest)) {
      continue;
    }
    intact.emplace(id, std::move(*manifest));
  }
  return intact;
}

// The candidate lists of every reachable package, in preference order. An
// update's floor drops older versions; with pre-releases allowed, its range
// takes in those above the floor.
CandidateLists candidate_lists_build(const CatalogView& catalog, const WorkspaceStart& start, const IntactPackages& intact,
                                     const std::vector<PackageRequest>& requests, const RequestedChanges& asked,
                                     DependencyMap& dependencies) {
  const json::Value& locked = start.locked();
  CandidateLists lists;
  for (const std::string& id : reachable_ids(dependencies, requests, locked, catalog, intact)) {
    const auto installed = locked_version_of(locked, id);
    const bool prerelease_asked = asked.asks_prerelease.contains(id) && asked.asks_prerelease.at(id);
    std::vector<Candidate> list;
    // These views point at version texts in the catalog's manifests, not at the candidates in the
    // list, so growing the list does not disturb them.
    std::set<std::string_view> versions;
    for (const CatalogEntry& entry : versions_of(catalog, id)) {
      const PackageManifest& manifest = *entry.manifest;
      auto version = semver::version_parse(manifest.version);
      if (!version) continue;
      // A pre-release is kept in three cases: it is the very version installed, the request's
      // range named one, or the preferences allow them. Keeping the installed one lets a workspace
      // already on a pre-release stay there.
      if (semver::version_has_prerelease(*version) && !(installed && *installed == manifest.version) &&
          !prerelease_asked && !start.allow_prerelease) {
        continue;
      }
      if (!versions.insert(manifest.version).second) continue;  // the first source of a version wins
      list.push_back(catalog.candidate(entry));
    }
    if (!list.empty()) lists.emplace(id, std::move(list));
  }
  // The installed copy joins the list only if no source offers that version, so a source's
  // candidate is preferred over it. Indexing creates the list when the catalog has none, which
  // lets a package whose repository is gone still resolve to what is installed.
  for (const auto& [id, manifest] : intact) {
    auto& list = lists[id];
    bool offered = false;
    for (const auto& candidate : list) offered = offered || candidate.manifest.version == manifest.version;
    if (!offered) list.push_back(Candidate{.manifest = manifest, .sourceName = "Installed in workspace"});
  }
  for (auto& [id, list] : lists) {
    // With a floor of 1.2.0, version 1.1.9 is dropped while 1.2.0 and 1.3.0 stay. The comparison
    // includes the floor itself, so an update with nothing newer can still settle on the installed
    // version.
    if (auto floor = asked.floors.find(id); floor != asked.floors.end()) {
      std::vector<Candidate> kept;
      for (auto& candidate : list) {
        auto version = semver::version_parse(candidate.manifest.version);
        if (version && semver::version_compare(*version, floor->second) >= 0) kept.push_back(std::move(candidate));
      }
      list = std::move(kept);
      // Under npm-style range rules a plain ">=1.2.0" does not match 1.3.0-beta.1, so each
      // remaining pre-release is added by name, giving ">=1.2.0 || 1.3.0-beta.1". This edits the
      // caller's dependency map, so it must happen before the resolver reads that map. An indirect
      // dependency has no entry there and is left alone.
      if (start.allow_prerelease) {
        if (auto range = dependencies.find(id); range != dependencies.end()) {
          for (const auto& candidate : list) {
            auto version = semver::version_parse(candidate.manifest.version);
            if (version && semver::version_has_prerelease(*version)) range->second += " || " + candidate.manifest.version;
          }
        }
      }
    }
    // Sorting must come before the rotation below, which would otherwise be undone.
    candidate_list_sort(list);
    // A package nobody asked to change gets its installed version moved to the front, so an
    // unrelated request does not favour upgrading it. The rotation shifts the earlier entries by
    // one and keeps their order: 2.0.0, 1.5.0, 1.0.0 with 1.5.0 installed becomes 1.5.0, 2.0.0,
    // 1.0.0.
    if (!asked.ids.contains(id)) {
      if (auto installed = locked_version_of(locked, id)) {
        for (std::size_t i = 0; i < list.size(); ++i) {
          if (list[i].manifest.version != *installed) continue;
          std::rotate(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i),
                      list.begin() + static_cast<std::ptrdiff_t>(i) + 1);
          break;
        }
      }
    }
  }
  return lists;
}

// The resolution: one candidate per needed package, or the conflict that stopped it.
Result<Selection> selection_resolve(CandidateLists lists, const RequestedChanges& asked, const UnityVersion& unity,
                                    const DependencyMap& dependencies, ReviewBuildStats* stats) {
  ResolutionContext context(std::move(lists), asked.removed, unity);
  auto walked = dependency_graph_walk(context, dependencies);
  // The step count is copied before the result is unwrapped, so callers receive it for a failed
  // walk too.
  if (stats != nullptr) stats->resolution_steps = context.steps;
  ResolutionOutcome outcome = TRY(std::move(walked));
  if (!outcome.solved) return std::unexpected(error_new("dependency_conflict", context.failure_message));
  return std::move(outcome.selection);
}

// The dependency map the plan writes, and the ids the selection supersedes
// (which leave it).
std::set<std::string> dependencies_settle(const WorkspaceStart& start, const Selection& selection,
                                          const RequestedChanges& asked, DependencyMap& dependencies) {
  // An update that keeps its locked version keeps the declared range too.
  const json::Value& declared = start.declared();
  // Undoes the range rewrite from requests_apply when the update changed nothing. With "^1.0.0"
  // declared and 1.2.0 both locked and selected, the map returns from ">=1.2.0" to "^1.0.0", which
  // avoids a needless manifest change. If the selected version does not satisfy the declared
  // range, the rewritten range stays.
  for (const auto& [id, floor] : asked.floors) {
    auto selected = selection.find(id);
    auto entry = declared.find(id);
    if (selected == selection.end() || entry == declared.end()) continue;
    auto text = dependency_entry_version(*entry);
    auto installed = locked_version_of(start.locked(), id);
    if (!text || !installed || *installed != selected->second.manifest.version) continue;
    auto version = semver::version_parse(selected->second.manifest.version);
    if (semver::version_range_satisfies(version ? std::optional(std::move(*version)) : std::nullopt, *text)) {
      dependencies[id] = *text;
    }
  }
  // Superseded ids are erased after the loop above, since that loop could put one of them back.
  std::set<std::string> superseded;
  for (const auto& [id, candidate] : selection) {
    for (const auto& legacy : candidate.manifest.legacyPackages) superseded.insert(legacy);
  }
  for (const auto& id : superseded) dependencies.erase(id);
  return superseded;
}

// The changes: additions, updates and restorations, then removals.
Result<std::vector<PackageChange>> changes_list(const WorkspaceStart& start, const IntactPackages& intact,
                                                const Selection& selection, const std::set<std::string>& superseded,
                                                const RequestedChanges& asked, const DependencyMap& dependencies,
                                                bool repair, std::vector<std::string>& warnings) {
  const json::Value& locked = start.locked();
  // Built from the settled map, so the reasons match the dependencies the plan will write.
  const RequirementMap final_requirements = requirement_map_build(dependencies, selection);
  std::vector<PackageChange> changes;
  for (const auto& [id, candidate] : selection) {
    const std::string& version = candidate.manifest.version;
    const auto installed = locked_version_of(locked, id);
    std::string action;
    // No locked version means an addition and a different one an update. The same version is
    // skipped if its copy is intact, unless a repair was asked for, which restores it anyway.
    if (!installed) action = "add";
    else if (*installed != version) action = "update";
    else if (!repair && intact.contains(id)) continue;
    else action = "restore";
    // A path under Packages that the manifest does not lock was put there by something else, and
    // replacing it could destroy the user's work. The test looks for the entry, not its version:
    // an entry without a version counts as an addition but is still owned.
    if (!locked.contains(id) && path_entry_read(start.root / "Packages" / id)) {
      return std::unexpected(error_new(
          "unmanaged_package",
          "Packages/" + id + " is not owned by this VPM manifest. Move or register it before replacing it."));
    }
    // Packages from a local folder need neither a URL nor a checksum. For the others a missing URL
    // is an error, while a missing checksum only adds a warning.
    if (!candidate.localPath) {
      if (!candidate.manifest.url) {
        return std::unexpected(error_new(
            "package_unavailable",
            id + " " + version + " is installed, but no enabled source can restore it. Add its repository first."));
      }
      if (!candidate.manifest.zipSHA256) {
        warnings.push_back(id + " " + version + ": its source does not publish a SHA-256 checksum.");
      }
    }
    if (!candidate.manifest.legacyFolders.empty() || !candidate.manifest.legacyFiles.empty()) {
      warnings.push_back(id + " declares legacy assets. Their exact paths will be included in the transaction review.");
    }
    auto requirements = final_requirements.requirements.find(id);
    changes.push_back(PackageChange{
        .id = id,
        .name = candidate.manifest.displayName.empty() ? id : candidate.manifest.displayName,
        .action = action,
        .from = installed,
        .to = version,
        .reason = requirements == final_requirements.requirements.end() ? "" : joined(requirements->second, "; "),
        .sourceName = source_name_of(candidate),
    });
  }
  // Each locked package outside the selection is removed. One that is both superseded and removed
  // on request is reported as replaced. The id serves as the name, as no candidate was selected to
  // supply a display name.
  for (const auto& [id, entry] : locked.items()) {
    if (selection.contains(id)) continue;
    std::string reason = superseded.contains(id)      ? "Replaced by a selected package"
                         : asked.removed.contains(id) ? "Removed from your basket"
                                                      : "No remaining package requires it";
    changes.push_back(PackageChange{.id = id, .name = id, .action = "remove", .from = locked_entry_version(entry),
                                    .reason = std::move(reason)});
  }
  return changes;
}

// The paths the apply's transaction will take, and their fingerprints.
struct ContentReview {
  std::vector<std::string> legacy_assets;
  std::string legacy_fingerprint;
  std::string content_fingerprint;
};

// The workspace, once more: unchanged since the start, and with the legacy
// assets of the selection found.
Result<ContentReview> content_review_build(const WorkspaceStart& start, const Selection& selection,
                                           const std::vector<PackageChange>& changes) {
  // Checked before the legacy assets are searched for and fingerprinted, so the results don't mix
  // two states of the workspace.
  if (TRY(workspace_fingerprint_compute(start.root)) != start.fingerprint) {
    return std::unexpected(
        error_new("project_changed", "The workspace changed while this review was being prepared. Review again."));
  }
  std::vector<std::string> legacy_found = TRY(legacy_assets_find(start.root, selection));
  // A legacy path in (or equal to) a changed package's folder goes with that
  // folder; listed twice, the apply's transaction would refuse the plan.
  std::vector<std::string> content_paths = package_folder_paths(changes);
  std::set<std::string> change_keys;
  for (const auto& path : content_paths) change_keys.insert(overlap_key(path));
  ContentReview review;
  for (auto& path : legacy_found) {
    const std::string key = overlap_key(path);
    bool covered = false;
    // Tests each parent folder of the path, cut at a slash. For "packages/foo/old.cs" it tries
    // "packages", then "packages/foo", and stops when one is a changed package. Cutting at slashes
    // keeps "packages/foobar/x" from matching "packages/foo". The full path itself is tested after
    // the loop.
    for (auto slash = key.find('/'); !covered && slash != std::string::npos; slash = key.find('/', slash + 1)) {
      covered = change_keys.contains(key.substr(0, slash));
    }
    if (!covered && !change_keys.contains(key)) review.legacy_assets.push_back(std::move(path));
  }
  // Package folders come first and uncovered legacy assets after them; the path check and the
  // content fingerprint both use this combined list.
  content_paths.insert(content_paths.end(), review.legacy_assets.begin(), review.legacy_assets.end());
  // The apply's transaction takes exactly these paths: refuse here, before
  // any download, a plan it could never take.
  TRYV(transaction_paths_check(content_paths));
  review.legacy_fingerprint = TRY(legacy_assets_fingerprint(start.root, review.legacy_assets));
  review.content_fingerprint = TRY(legacy_assets_fingerprint(start.root, content_paths));
  return review;
}

// Unity's package manifest with the selected packages' Unity dependencies;
// each one added or raised is warned of.
Result<json::Value> unity_manifest_plan(const fs::path& root, const Selection& selection,
                                        std::vector<std::string>& warnings) {
  json::Value unity_manifest = TRY(unity_manifest_read(root));
  if (!unity_manifest.is_object()) {
    return std::unexpected(error_new("unity_manifest", "The Unity package manifest must contain a dependency object."));
  }
  // The missing object is created here so that the reference taken below has something to refer
  // to. A member of another type is refused, not overwritten.
  if (auto it = unity_manifest.find("dependencies"); it == unity_manifest.end()) {
    unity_manifest["dependencies"] = json::Value::object();
  } else if (!it->is_object()) {
    return std::unexpected(error_new("unity_manifest", "The Unity package manifest must contain a dependency object."));
  }
  // Collected apart and appended at the end, so an error on the way leaves the caller's warnings
  // untouched.
  std::vector<std::string> unity_warnings;
  json::Value& unity_dependencies = unity_manifest["dependencies"];
  for (const auto& [id, candidate] : selection) {
    for (const auto& [dependency, required] : candidate.manifest.dependencies) {
      if (!package_id_valid(dependency)) {
        return std::unexpected(error_new("unity_dependency", "Invalid Unity dependency: " + dependency));
      }
      auto present = unity_dependencies.find(dependency);
      // An entry that is not text is treated like an absent one and overwritten with the required
      // version.
      if (present == unity_dependencies.end() || !present->is_string()) {
        unity_dependencies[dependency] = required;
        unity_warnings.push_back("Add Unity dependency " + dependency + " " + required + ".");
        continue;
      }
      const std::string present_text = present->get<std::string>();
      // Equal texts are accepted before any parsing, so a value that is not a version, such as a
      // Git reference, passes when both sides agree. Differing texts must both parse, as there is
      // no other way to order them.
      if (present_text == required) continue;
      auto have = semver::version_parse(present_text);
      auto want = semver::version_parse(required);
      if (!have || !want) {
        return std::unexpected(error_new(
            "unity_dependency", dependency + " is registered as " + present_text + ", but " + id + " requires " +
                                    required + ". Review that Unity dependency before continuing."));
      }
      // Versions are only raised, never lowered. Because the object is edited in place, several
      // packages naming one dependency end on the highest: if the first adds 1.0.0 and the second
      // needs 1.2.0, the entry ends at 1.2.0 with a warning for each step.
      if (semver::version_compare(*have, *want) < 0) {
        unity_dependencies[dependency] = required;
        unity_warnings.push_back("Unity dependency " + dependency + " changes from " + present_text + " to " + required +
                                 ".");
      }
    }
  }
  warnings.insert(warnings.end(), unity_warnings.begin(), unity_warnings.end());
  return unity_manifest;
}

}  // namespace

// The first error ends the build and no partial plan is returned. The warnings run in a fixed
// order: the catalog's, then those about package changes, then those about Unity dependencies.
Result<ReviewPlan> review_plan_build(Store& store, const ProjectRecord& workspace, std::vector<PackageRequest> requests,
                                     bool repair, std::optional<UnityVersion> unity_override,
                                     ReviewBuildStats* stats) {
  const WorkspaceStart start = TRY(workspace_start_read(store, workspace.path, unity_override));
  DependencyMap dependencies = TRY(dependency_map_read(start));
  const RequestedChanges asked = TRY(requests_apply(requests, start, dependencies));

  const std::shared_ptr<const CatalogView> catalog = TRY(catalog_build(store));
  // Copied because the catalog view is shared and const, while later steps append to this list.
  std::vector<std::string> warnings = catalog->warnings;
  const IntactPackages intact = TRY(intact_packages_read(start));
  // May widen ranges in the dependency map, so it has to finish before that map goes to the
  // resolver.
  CandidateLists lists = candidate_lists_build(*catalog, start, intact, requests, asked, dependencies);

  Selection selection = TRY(selection_resolve(std::move(lists), asked, start.unity, dependencies, stats));
  const std::set<std::string> superseded = dependencies_settle(start, selection, asked, dependencies);
  std::vector<PackageChange> changes =
      TRY(changes_list(start, intact, selection, superseded, asked, dependencies, repair, warnings));
  ContentReview content = TRY(content_review_build(start, selection, changes));
  json::Value unity_manifest = TRY(unity_manifest_plan(start.root, selection, warnings));

  ReviewPlan plan{
      .id = id_generate(),
      .projectId = workspace.id,
      .projectPath = workspace.path,
      .createdAt = timestamp_now(),
      .fingerprint = start.fingerprint,
      .requests = std::move(requests),
      .changes = std::move(changes),
      .selected = std::move(selection),
      .dependencies = std::move(dependencies),
      .superseded = std::vector<std::string>(superseded.begin(), superseded.end()),
      .warnings = std::move(warnings),
      .manifest = start.document,
      .unityManifest = std::move(unity_manifest),
      .legacyAssets = std::move(content.legacy_assets),
      .legacyFingerprint = std::move(content.legacy_fingerprint),
      .manifestChanges = false,
      .contentFingerprint = std::move(content.content_fingerprint),
  };
  // Reads from the plan because the local map and selection have been moved into it. Comparing the
  // manifest that would be written with the one read shows whether applying changes it, even when
  // no package changes.
  const json::Value built = TRY(vpm_manifest_build(plan.manifest, plan.dependencies, plan.selected));
  if (!json::value_equal(built, plan.manifest)) {
    plan.manifestChanges = true;
  } else {
    // Reached only if the VPM manifest stays the same. The file is read again because the earlier
    // value has been edited into the planned one. With no file and no Unity dependencies to add,
    // both sides are an empty dependency object and no change is reported.
    const json::Value unity_now = TRY(unity_manifest_read(start.root));
    plan.manifestChanges = !json::value_equal(plan.unityManifest, unity_now);
  }
  return plan;
}

}  // namespace quenlow
