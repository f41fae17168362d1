/*
 * Reports the state of registered workspaces: whether the folder is there, which Unity version and
 * editor it needs, and whether its locked packages are installed. workspace_health_inspect does
 * the work for one record, collecting issues as it goes and returning early only when the folder
 * is missing or its version unreadable. Problems become issues and a status in the result, not
 * errors. The functions for many records run it in parallel and keep the order of the input.
 */
#include "projects/workspace_inspect.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/ids.hpp"
#include "core/parallel.hpp"
#include "editors/editor_registry.hpp"
#include "platform/fs.hpp"
#include "files/metadata_read.hpp"
#include "editors/unity_version.hpp"
#include "transactions/pending_check.hpp"

namespace quenlow {

namespace {

// Entries past this count are not inspected: with 10,001 locked packages, one issue is added and
// the first 10,000 are still listed.
constexpr std::size_t kLockedPackageLimit = 10000;

void issue_add(WorkspaceHealth& health, const AppError& error) { health.issues.push_back({error.code, error.message}); }

std::string modified_text(const struct stat& st) {
  using namespace std::chrono;
  // Both parts are added before the cast, so the fraction of a second survives as far as the
  // clock's own unit allows.
  auto since = seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec);
  return timestamp_format(system_clock::time_point(duration_cast<system_clock::duration>(since)));
}

std::optional<std::string> modified_at(const std::filesystem::path& assets) {
  struct stat st {};
  if (::stat(assets.c_str(), &st) != 0) return std::nullopt;
  return modified_text(st);
}

// A missing member and one of another type both count as unequal. The type is tested first because
// get_ref throws on a mismatch.
bool string_member_equals(const json::Value& object, const char* key, const std::string& want) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == want;
}

void packages_list(int folder_fd, const std::filesystem::path& folder, const json::Value& locked, WorkspaceHealth& health) {
  // Each package.json is opened below the Packages folder, so the long
  // workspace path is walked once rather than once per package.
  const std::filesystem::path packages = folder / "Packages";
  // If this open fails, the loop still runs and reports each valid package as missing.
  UniqueFd packages_fd(folder_fd >= 0 ? ::openat(folder_fd, "Packages", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                      : ::open(packages.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (locked.size() > kLockedPackageLimit) issue_add(health, error_new("manifest_size", "The project lists more than 10,000 packages."));
  std::size_t considered = 0;
  for (auto it = locked.begin(); it != locked.end() && considered < kLockedPackageLimit; ++it, ++considered) {
    const std::string& id = it.key();
    // The id becomes part of a path below, so it is checked before that path is built. A refused
    // id still counts towards the limit, as the loop header advances the counter.
    if (!package_id_valid(id)) {
      issue_add(health, error_new("invalid_package_id", "Invalid package identifier: " + id));
      continue;
    }
    // The version stays "unknown" when the lock entry has no version string.
    WorkspacePackage package{id, id, "unknown", false};
    if (it->is_object()) {
      auto version = it->find("version");
      if (version != it->end() && version->is_string()) package.version = version->get<std::string>();
    }
    // Any failure to read the installed manifest means the package is not in place.
    auto installed = packages_fd ? metadata_json_read_below(packages_fd.get(), packages, id + "/package.json")
                                 : Result<json::Value>(std::unexpected(error_new("filesystem", "")));
    if (installed && installed->is_object()) {
      package.present = string_member_equals(*installed, "name", id) && string_member_equals(*installed, "version", package.version);
      // The display name is taken even if the version does not match, so a package that needs
      // restoring can still show its readable name.
      auto display = installed->find("displayName");
      if (display != installed->end() && display->is_string()) package.name = display->get<std::string>();
    }
    if (!package.present)
      issue_add(health, error_new("package_missing", id + " " + package.version + " needs to be restored."));
    // Packages that are not in place are listed too, with present false; the choice of kind in
    // manifest_inspect relies on this.
    health.packages.push_back(std::move(package));
  }
}

void manifest_inspect(int folder_fd, const std::filesystem::path& folder, WorkspaceHealth& health) {
  std::filesystem::path manifest = folder / "Packages" / "vpm-manifest.json";
  // The usual case in one open below the folder; when that does not give a
  // manifest, the look-up and the read run again on their own, so an absent
  // manifest and each error come out as they always have.
  Result<json::Value> value = std::unexpected(AppError{});
  if (folder_fd >= 0) value = metadata_json_read_below(folder_fd, folder, "Packages/vpm-manifest.json");
  if (!value && !path_present(manifest)) {
    // Without a manifest, this folder is what marks the older layout. If it is absent as well,
    // kind and status stay as they were.
    if (path_present(folder / "Assets" / "VRCSDK")) {
      health.kind = "legacy";
      health.status = "legacy";
      issue_add(health, error_new("legacy_sdk", "This project uses an older SDK layout. Review a migration before changing packages."));
    }
    return;
  }
  if (!value) value = metadata_json_read(manifest);
  if (!value) {
    health.status = "needs-repair";
    issue_add(health, value.error());
    return;
  }
  if (value->is_object()) {
    auto locked = value->find("locked");
    if (locked != value->end() && locked->is_object()) packages_list(folder_fd, folder, *locked, health);
  }
  // Searches the locked packages, installed or not, so a project whose SDK still needs restoring
  // keeps its kind.
  auto has = [&](std::string_view id) {
    return std::any_of(health.packages.begin(), health.packages.end(), [&](const WorkspacePackage& p) { return p.id == id; });
  };
  // The first match wins: a project that locks both SDK packages is an "avatar". "starter" is left
  // for a manifest that locks neither but names at least one dependency.
  if (has("com.vrchat.avatars")) {
    health.kind = "avatar";
  } else if (has("com.vrchat.worlds")) {
    health.kind = "world";
  } else if (value->is_object()) {
    auto dependencies = value->find("dependencies");
    if (dependencies != value->end() && dependencies->is_object() && !dependencies->empty()) health.kind = "starter";
  }
  // Counts issues from before this function too, such as one from the pending transaction check.
  if (!health.issues.empty()) health.status = "needs-repair";
}

}  // namespace

WorkspaceHealth workspace_health_inspect(const ProjectRecord& record, const std::vector<Editor>& editors) {
  WorkspaceHealth health;
  std::filesystem::path folder(record.path);
  // c_str() ends at the first NUL, so such a path would open a different folder. It skips the open
  // and is reported as missing.
  const bool nul = record.path.find('\0') != std::string::npos;

  // The folder is opened once (O_PATH: no read right needed, nothing
  // blocks) and its files are looked up below it. Opening it is the
  // directory test of a stat that follows links; when it fails, the same
  // questions are asked by path.
  UniqueFd folder_fd(nul ? -1 : ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat assets {};
  bool assets_found = false;
  if (folder_fd) {
    // Flag 0 follows links, as stat does. The result gives the modification time here and is
    // handed to the version read below.
    assets_found = ::fstatat(folder_fd.get(), "Assets", &assets, 0) == 0;
    if (assets_found) health.modifiedAt = modified_text(assets);
  } else {
    health.modifiedAt = modified_at(folder / "Assets");
    struct stat st {};
    if (nul || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      health.status = "missing";
      issue_add(health, error_new("folder_missing", "This workspace is offline or its folder has moved."));
      return health;
    }
  }
  // A pending transaction does not end the inspection, so version and packages are still reported.
  if (auto pending = transaction_pending_check(folder); !pending) {
    health.status = "needs-repair";
    issue_add(health, pending.error());
  }
  auto version = folder_fd ? workspace_unity_version_read_at(folder_fd.get(), folder, assets_found ? &assets : nullptr)
                          : workspace_unity_version_read(folder);
  // Returning here means an "invalid" workspace has no package list and no kind taken from its
  // manifest.
  if (!version) {
    health.status = "invalid";
    issue_add(health, version.error());
    return health;
  }
  health.unityVersion = unity_version_text(version->version);
  health.unityRevision = version->revision;
  // The view points into version, which has to outlive the editor search below.
  std::optional<std::string_view> revision;
  if (version->revision) revision = *version->revision;
  if (const Editor* editor = editor_matching_find(editors, *health.unityVersion, revision)) health.matchingEditorId = editor->id;

  manifest_inspect(folder_fd ? folder_fd.get() : -1, folder, health);

  // manifest_inspect may have replaced the status since the pending check: an older SDK layout
  // sets "legacy". An issue with a recovery code takes precedence, so the status is put back to
  // "needs-repair".
  bool recovery = std::any_of(health.issues.begin(), health.issues.end(), [](const WorkspaceIssue& issue) {
    return issue.code == "recovery_required" || issue.code == "recovery_limit";
  });
  if (recovery) health.status = "needs-repair";
  return health;
}

WorkspaceView workspace_inspect(const ProjectRecord& record, const std::vector<Editor>& editors) {
  return WorkspaceView{record, workspace_health_inspect(record, editors)};
}

Result<std::vector<WorkspaceHealth>> workspace_health_all(std::span<const ProjectRecord> records,
                                                         const std::vector<Editor>& editors) {
  // Sized in advance so that each task writes only its own element. No lock is needed, and results
  // stay in record order whichever task ends first.
  std::vector<WorkspaceHealth> views(records.size());
  // Each workspace is mostly waiting on its disk, so several are inspected at once.
  TRYV(parallel_for("workspace check", records.size(),
                    [&](std::size_t i) { views[i] = workspace_health_inspect(records[i], editors); }));
  return views;
}

Result<std::vector<WorkspaceView>> workspace_inspect_all(const std::vector<ProjectRecord>& records,
                                                         const std::vector<Editor>& editors) {
  std::vector<WorkspaceHealth> health = TRY(workspace_health_all(records, editors));
  std::vector<WorkspaceView> views;
  views.reserve(records.size());
  // Index i is the same workspace in both vectors; the health is moved and the record copied.
  for (std::size_t i = 0; i < records.size(); ++i) views.push_back(WorkspaceView{records[i], std::move(health[i])});
  return views;
}

}  // namespace quenlow
