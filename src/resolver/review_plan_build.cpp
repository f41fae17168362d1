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
#include "packages/vpm_manifest.hpp"
#include "platform/fs.hpp"
#include "projects/metadata_read.hpp"
#include "resolver/graph_walk.hpp"
#include "resolver/legacy_assets.hpp"
#include "resolver/requirements.hpp"
#include "resolver/workspace_fingerprint.hpp"
#include "transactions/pending_check.hpp"
#include "transactions/transaction_paths.hpp"

namespace quenlow {
namespace {

namespace fs = std::filesystem;

const json::Value& member_object(const json::Value& document, const char* key) {
  static const json::Value empty = json::Value::object();
  auto it = document.find(key);
  return it != document.end() && it->is_object() ? *it : empty;
}

std::optional<std::string> locked_version_of(const json::Value& locked, const std::string& id) {
  auto it = locked.find(id);
  if (it == locked.end()) return std::nullopt;
  return locked_entry_version(*it);
}

std::string source_name_of(const Candidate& candidate) {
  if (candidate.localPath) return "Local folder \u00b7 " + *candidate.localPath;
  std::string name = candidate.sourceName;
  if (candidate.manifest.url) {
    auto parsed = url::url_parse(*candidate.manifest.url);
    if (parsed && parsed->has_host() && !parsed->hostname().empty()) name += " \u00b7 " + std::string(parsed->hostname());
  }
  return name;
}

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

// Every package id the resolution can reach: the workspace's and the
// requests' ids and, transitively, the dependencies any version of them (or
// their installed copy) names. Lists of other packages are never consulted.
// The catalog's versions of one package: the view is ordered by name.
std::span<const CatalogEntry> versions_of(const CatalogView& catalog, std::string_view id) {
  struct ByName {
    bool operator()(const CatalogEntry& entry, std::string_view name) const { return entry.manifest->name < name; }
    bool operator()(std::string_view name, const CatalogEntry& entry) const { return name < entry.manifest->name; }
  };
  auto [first, last] = std::equal_range(catalog.packages.begin(), catalog.packages.end(), id, ByName{});
  return {first, last};
}

std::set<std::string> reachable_ids(const std::map<std::string, std::string>& dependencies,
                                    const std::vector<PackageRequest>& requests, const json::Value& locked,
                                    const CatalogView& catalog, const std::map<std::string, PackageManifest>& intact) {
  std::set<std::string> reached;
  std::vector<std::string> queue;
  auto reach = [&](const std::string& id) {
    if (reached.insert(id).second) queue.push_back(id);
  };
  for (const auto& [id, range] : dependencies) reach(id);
  for (const auto& request : requests) reach(request.id);
  for (const auto& [id, entry] : locked.items()) reach(id);
  while (!queue.empty()) {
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

}  // namespace

Result<ReviewPlan> review_plan_build(Store& store, const ProjectRecord& workspace, std::vector<PackageRequest> requests,
                                     bool repair, std::optional<UnityVersion> unity_override,
                                     ReviewBuildStats* stats) {
  const fs::path root = workspace.path;

  // The workspace as it stands.
  const Library library = TRY(library_load(store));
  const bool allow_prerelease = library.preferences.allowPrerelease;
  const WorkspaceUnityVersion own_unity = TRY(workspace_unity_version_read(root));
  const UnityVersion unity = unity_override ? *unity_override : own_unity.version;
  TRYV(transaction_pending_check(root));
  TRYV(workspace_unity_lock_check(root));
  const std::string start_fingerprint = TRY(workspace_fingerprint_compute(root));
  const json::Value document = TRY(vpm_manifest_read(root));
  const json::Value& declared = member_object(document, "dependencies");
  const json::Value& locked = member_object(document, "locked");

  // The dependency map: what the workspace declares, else what it locks.
  std::map<std::string, std::string> dependencies;
  for (const auto& [id, value] : declared.items()) {
    auto range = dependency_entry_version(value);
    if (!range) return std::unexpected(error_new("project_dependency", id + " has an invalid dependency record."));
    if (!package_id_valid(id) || !semver::range_parse(*range)) {
      return std::unexpected(error_new("project_dependency", "Invalid dependency: " + id + " " + *range));
    }
    dependencies[id] = *range;
  }
  if (dependencies.empty()) {
    for (const auto& [id, entry] : locked.items()) {
      if (auto version = locked_entry_version(entry)) dependencies[id] = *version;
    }
  }

  // The requests, in their order.
  std::set<std::string> request_ids;
  std::set<std::string> removed;
  std::map<std::string, semver::Version> floors;
  std::map<std::string, bool> asks_prerelease;  // a request's range names a pre-release
  for (const auto& request : requests) {
    const std::string& id = request.id;
    if (!package_id_valid(id) || !request_ids.insert(id).second) {
      return std::unexpected(error_new("package_request", "Each change needs a unique, valid package identifier."));
    }
    asks_prerelease[id] = request.version && request.version->find('-') != std::string::npos;
    if (request.action == "install") {
      const std::string range = request.version.value_or("*");
      if (!semver::range_parse(range)) {
        return std::unexpected(error_new("package_range", "Invalid version range for " + id + ": " + range));
      }
      dependencies[id] = range;
    } else if (request.action == "remove") {
      dependencies.erase(id);
      removed.insert(id);
    } else if (request.action == "update") {
      if (request.version) {
        return std::unexpected(error_new("package_request",
                                         "Update requests use the installed version as their lower bound. Use an "
                                         "install request to select an exact version."));
      }
      auto installed = locked_version_of(locked, id);
      if (!installed) {
        return std::unexpected(error_new(
            "package_update", id + " is not locked in this workspace. Review it as a new package instead."));
      }
      auto floor = semver::version_parse(*installed);
      if (!floor) {
        return std::unexpected(
            error_new("package_update", id + " has an invalid installed version. Review a package repair first."));
      }
      floors[id] = std::move(*floor);
      if (auto it = dependencies.find(id); it != dependencies.end()) it->second = ">=" + *installed;
    } else {
      return std::unexpected(error_new("package_request", "Choose install, update or remove for each package change."));
    }
  }

  // The candidate lists.
  const std::shared_ptr<const CatalogView> catalog = TRY(catalog_build(store));
  std::vector<std::string> warnings = catalog->warnings;
  std::map<std::string, PackageManifest> intact;
  for (const auto& [id, entry] : locked.items()) {
    if (!package_id_valid(id)) {
      return std::unexpected(error_new("package_id", "Invalid locked package identifier: " + id));
    }
    auto value = metadata_json_read(root / "Packages" / id / "package.json");
    if (!value) continue;
    auto manifest = package_manifest_deserialize(*value);
    if (!manifest) continue;
    auto version = locked_entry_version(entry);
    if (manifest->name != id || !version || *version != manifest->version || !package_manifest_validate(*manifest)) {
      continue;
    }
    intact.emplace(id, std::move(*manifest));
  }
  CandidateLists lists;
  for (const std::string& id : reachable_ids(dependencies, requests, locked, *catalog, intact)) {
    const auto installed = locked_version_of(locked, id);
    const bool prerelease_asked = asks_prerelease.contains(id) && asks_prerelease.at(id);
    std::vector<Candidate> list;
    std::set<std::string_view> versions;
    for (const CatalogEntry& entry : versions_of(*catalog, id)) {
      const PackageManifest& manifest = *entry.manifest;
      auto version = semver::version_parse(manifest.version);
      if (!version) continue;
      if (semver::version_has_prerelease(*version) && !(installed && *installed == manifest.version) &&
          !prerelease_asked && !allow_prerelease) {
        continue;
      }
      if (!versions.insert(manifest.version).second) continue;  // the first source of a version wins
      list.push_back(catalog->candidate(entry));
    }
    if (!list.empty()) lists.emplace(id, std::move(list));
  }
  for (const auto& [id, manifest] : intact) {
    auto& list = lists[id];
    bool offered = false;
    for (const auto& candidate : list) offered = offered || candidate.manifest.version == manifest.version;
    if (!offered) list.push_back(Candidate{.manifest = manifest, .sourceName = "Installed in workspace"});
  }
  for (auto& [id, list] : lists) {
    if (auto floor = floors.find(id); floor != floors.end()) {
      std::vector<Candidate> kept;
      for (auto& candidate : list) {
        auto version = semver::version_parse(candidate.manifest.version);
        if (version && semver::version_compare(*version, floor->second) >= 0) kept.push_back(std::move(candidate));
      }
      list = std::move(kept);
      if (allow_prerelease) {
        if (auto range = dependencies.find(id); range != dependencies.end()) {
          for (const auto& candidate : list) {
            auto version = semver::version_parse(candidate.manifest.version);
            if (version && semver::version_has_prerelease(*version)) range->second += " || " + candidate.manifest.version;
          }
        }
      }
    }
    candidate_list_sort(list);
    if (!request_ids.contains(id)) {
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

  // The resolution.
  ResolutionContext context(std::move(lists), removed, unity);
  auto walked = dependency_graph_walk(context, dependencies);
  if (stats != nullptr) stats->resolution_steps = context.steps;
  ResolutionOutcome outcome = TRY(std::move(walked));
  if (!outcome.solved) return std::unexpected(error_new("dependency_conflict", context.failure_message));
  std::map<std::string, Candidate> selection = std::move(outcome.selection);

  // An update that keeps its locked version keeps the declared range too.
  for (const auto& [id, floor] : floors) {
    auto selected = selection.find(id);
    auto entry = declared.find(id);
    if (selected == selection.end() || entry == declared.end()) continue;
    auto text = dependency_entry_version(*entry);
    auto installed = locked_version_of(locked, id);
    if (!text || !installed || *installed != selected->second.manifest.version) continue;
    auto version = semver::version_parse(selected->second.manifest.version);
    if (semver::version_range_satisfies(version ? std::optional(std::move(*version)) : std::nullopt, *text)) {
      dependencies[id] = *text;
    }
  }
  std::set<std::string> superseded;
  for (const auto& [id, candidate] : selection) {
    for (const auto& legacy : candidate.manifest.legacyPackages) superseded.insert(legacy);
  }
  for (const auto& id : superseded) dependencies.erase(id);
  const RequirementMap final_requirements = requirement_map_build(dependencies, selection);

  // The changes: additions, updates and restorations, then removals.
  std::vector<PackageChange> changes;
  for (const auto& [id, candidate] : selection) {
    const std::string& version = candidate.manifest.version;
    const auto installed = locked_version_of(locked, id);
    std::string action;
    if (!installed) action = "add";
    else if (*installed != version) action = "update";
    else if (!repair && intact.contains(id)) continue;
    else action = "restore";
    if (!locked.contains(id) && path_entry_read(root / "Packages" / id)) {
      return std::unexpected(error_new(
          "unmanaged_package",
          "Packages/" + id + " is not owned by this VPM manifest. Move or register it before replacing it."));
    }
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
  for (const auto& [id, entry] : locked.items()) {
    if (selection.contains(id)) continue;
    std::string reason = superseded.contains(id)  ? "Replaced by a selected package"
                         : removed.contains(id)  ? "Removed from your basket"
                                                 : "No remaining package requires it";
    changes.push_back(PackageChange{.id = id, .name = id, .action = "remove", .from = locked_entry_version(entry),
                                    .reason = std::move(reason)});
  }

  // The workspace, once more.
  if (TRY(workspace_fingerprint_compute(root)) != start_fingerprint) {
    return std::unexpected(
        error_new("project_changed", "The workspace changed while this review was being prepared. Review again."));
  }
  std::vector<std::string> legacy_found = TRY(legacy_assets_find(root, selection));
  // A legacy path in (or equal to) a changed package's folder goes with that
  // folder; listed twice, the apply's transaction would refuse the plan.
  std::vector<std::string> content_paths = package_folder_paths(changes);
  std::set<std::string> change_keys;
  for (const auto& path : content_paths) change_keys.insert(overlap_key(path));
  std::vector<std::string> legacy_assets;
  for (auto& path : legacy_found) {
    const std::string key = overlap_key(path);
    bool covered = false;
    for (auto slash = key.find('/'); !covered && slash != std::string::npos; slash = key.find('/', slash + 1)) {
      covered = change_keys.contains(key.substr(0, slash));
    }
    if (!covered && !change_keys.contains(key)) legacy_assets.push_back(std::move(path));
  }
  content_paths.insert(content_paths.end(), legacy_assets.begin(), legacy_assets.end());
  // The apply's transaction takes exactly these paths: refuse here, before
  // any download, a plan it could never take.
  TRYV(transaction_paths_check(content_paths));
  std::string legacy_fingerprint = TRY(legacy_assets_fingerprint(root, legacy_assets));
  std::string content_fingerprint = TRY(legacy_assets_fingerprint(root, content_paths));

  // Unity's package manifest with the selected packages' Unity dependencies.
  json::Value unity_manifest = TRY(unity_manifest_read(root));
  if (!unity_manifest.is_object()) {
    return std::unexpected(error_new("unity_manifest", "The Unity package manifest must contain a dependency object."));
  }
  if (auto it = unity_manifest.find("dependencies"); it == unity_manifest.end()) {
    unity_manifest["dependencies"] = json::Value::object();
  } else if (!it->is_object()) {
    return std::unexpected(error_new("unity_manifest", "The Unity package manifest must contain a dependency object."));
  }
  std::vector<std::string> unity_warnings;
  json::Value& unity_dependencies = unity_manifest["dependencies"];
  for (const auto& [id, candidate] : selection) {
    for (const auto& [dependency, required] : candidate.manifest.dependencies) {
      if (!package_id_valid(dependency)) {
        return std::unexpected(error_new("unity_dependency", "Invalid Unity dependency: " + dependency));
      }
      auto present = unity_dependencies.find(dependency);
      if (present == unity_dependencies.end() || !present->is_string()) {
        unity_dependencies[dependency] = required;
        unity_warnings.push_back("Add Unity dependency " + dependency + " " + required + ".");
        continue;
      }
      const std::string present_text = present->get<std::string>();
      if (present_text == required) continue;
      auto have = semver::version_parse(present_text);
      auto want = semver::version_parse(required);
      if (!have || !want) {
        return std::unexpected(error_new(
            "unity_dependency", dependency + " is registered as " + present_text + ", but " + id + " requires " +
                                    required + ". Review that Unity dependency before continuing."));
      }
      if (semver::version_compare(*have, *want) < 0) {
        unity_dependencies[dependency] = required;
        unity_warnings.push_back("Unity dependency " + dependency + " changes from " + present_text + " to " + required +
                                 ".");
      }
    }
  }
  warnings.insert(warnings.end(), unity_warnings.begin(), unity_warnings.end());

  ReviewPlan plan{
      .id = id_generate(),
      .projectId = workspace.id,
      .projectPath = workspace.path,
      .createdAt = timestamp_now(),
      .fingerprint = start_fingerprint,
      .requests = std::move(requests),
      .changes = std::move(changes),
      .selected = std::move(selection),
      .dependencies = std::move(dependencies),
      .superseded = std::vector<std::string>(superseded.begin(), superseded.end()),
      .warnings = std::move(warnings),
      .manifest = document,
      .unityManifest = std::move(unity_manifest),
      .legacyAssets = std::move(legacy_assets),
      .legacyFingerprint = std::move(legacy_fingerprint),
      .manifestChanges = false,
      .contentFingerprint = std::move(content_fingerprint),
  };
  const json::Value built = TRY(vpm_manifest_build(plan.manifest, plan.dependencies, plan.selected));
  if (!json::value_equal(built, plan.manifest)) {
    plan.manifestChanges = true;
  } else {
    const json::Value unity_now = TRY(unity_manifest_read(root));
    plan.manifestChanges = !json::value_equal(plan.unityManifest, unity_now);
  }
  return plan;
}

}  // namespace quenlow
