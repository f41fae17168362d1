// Builds Unity project folders for tests: Assets, ProjectVersion.txt, a VPM
// manifest and installed packages.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/paths.hpp"

namespace quenlow::test {

inline void unity_project_write(const std::filesystem::path& folder, const std::string& version = "2022.3.22f1",
                                const std::string& revision = "") {
  std::filesystem::create_directories(folder / "Assets");
  std::string text = "m_EditorVersion: " + version + "\n";
  // The second line appears only when a revision is given: 2022.3.22f1 with revision abc adds
  // "m_EditorVersionWithRevision: 2022.3.22f1 (abc)".
  if (!revision.empty()) text += "m_EditorVersionWithRevision: " + version + " (" + revision + ")\n";
  write_file(folder / "ProjectSettings" / "ProjectVersion.txt", text);
}

// Packages/vpm-manifest.json locking each id at its version.
inline void vpm_manifest_write(const std::filesystem::path& folder, const std::map<std::string, std::string>& locked,
                               const std::string& dependencies = "{}") {
  // `dependencies` is spliced in as it stands, so it must be a whole JSON object; ids and versions
  // are not escaped either. An empty `locked` still gives a valid "locked":{}.
  std::string text = "{\"dependencies\":" + dependencies + ",\"locked\":{";
  bool first = true;
  for (const auto& [id, version] : locked) {
    text += (first ? "\"" : ",\"") + id + "\":{\"version\":\"" + version + "\"}";
    first = false;
  }
  write_file(folder / "Packages" / "vpm-manifest.json", text + "}}");
}

// Writes only the package's package.json. The object stays open until the closing brace is added
// at the write, which lets displayName be left out when empty.
inline void package_install(const std::filesystem::path& folder, const std::string& id, const std::string& version,
                            const std::string& display = "") {
  std::string text = "{\"name\":\"" + id + "\",\"version\":\"" + version + "\"";
  if (!display.empty()) text += ",\"displayName\":\"" + display + "\"";
  write_file(folder / "Packages" / id / "package.json", text + "}");
}

}  // namespace quenlow::test
