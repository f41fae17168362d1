/*
 * Probes a workspace for legacy SDK3 markers, collects the legacy paths a conversion removes and
 * digests the content roots. The file and folder probes use stat, which follows symbolic links,
 * and read any failure as absence.
 */
#include "migrations/legacy_sdk.hpp"

#include <sys/stat.h>

#include <set>

#include "core/path_within.hpp"
#include "platform/fs.hpp"
#include "resolver/legacy_assets.hpp"

namespace quenlow {

namespace {

bool regular_file(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool folder(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string legacy_sdk_detect(const std::filesystem::path& workspace) {
  // Either location of the library marks an avatar workspace, but it must be a regular file; for a
  // world the folder alone is enough.
  bool avatar = regular_file(workspace / "Assets/VRCSDK/Plugins/VRCSDK3A.dll") ||
                regular_file(workspace / "VRCSDK/Plugins/VRCSDK3A.dll");
  bool world = folder(workspace / "Assets/Udon");
  if (avatar && world) return "ambiguous";
  if (avatar) return "avatar";
  if (world) return "world";
  return path_present(workspace / "Assets/VRCSDK") ? "unsupported" : "none";
}

void legacy_folders_add(const std::filesystem::path& workspace, std::vector<std::string>& legacy_assets) {
  // The set drops duplicates and supplies the sorted order in which entries are written back.
  std::set<std::string> found(legacy_assets.begin(), legacy_assets.end());
  for (const char* path : {"Assets/VRCSDK", "Assets/Udon", "Assets/UdonSharp", "Assets/VRChat Examples",
                           "Packages/com.vrchat.vrcsdk3"}) {
    if (path_present(workspace / path)) found.insert(path);
    std::string meta = std::string(path) + ".meta";
    if (path_present(workspace / meta)) found.insert(meta);
  }
  legacy_assets.clear();
  // With "Assets/Udon" and "Assets/Udon/Editor" both found, only the first is kept. Each entry is
  // also compared with itself, so this relies on path_below being false for equal paths.
  for (const auto& entry : found) {
    bool nested = false;
    for (const auto& other : found)
      if (path_below(entry, other)) nested = true;
    if (!nested) legacy_assets.push_back(entry);
  }
}

Result<std::string> workspace_content_fingerprint(const std::filesystem::path& folder) {
  return legacy_assets_fingerprint(folder, {"Assets", "Packages", "ProjectSettings"});
}

}  // namespace quenlow
