// A generated workspace change for transaction tests and the crash helper:
// the "before" files, the new content of every changed path, and the
// transaction's path list. Header-only so helper programs can share it.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace quenlow::test {

struct TransactionPlan {
  // Files by relative path ("/" separators) and their bytes.
  std::map<std::string, std::string> before;
  std::map<std::string, std::string> after;
  // Every path of the change, as the transaction lists them (files and whole
  // package folders).
  std::vector<std::string> paths;
  // Staged content: files by relative path (a package folder entry stages
  // the files below it).
  std::map<std::string, std::string> staged;
};

// A few hundred files in nested folders; some replaced, some added, some
// removed, package folders replaced, added and removed as wholes.
inline TransactionPlan transaction_plan_make(std::uint32_t seed, int scale = 1) {
  std::mt19937 random(seed);
  auto text = [&](const std::string& tag) {
    std::string body = tag + ":" + std::to_string(random()) + "\n";
    body.append(random() % 300, static_cast<char>('a' + random() % 26));
    return body;
  };
  TransactionPlan plan;
  for (int d = 0; d < 8 * scale; ++d)
    for (int s = 0; s < 4; ++s)
      for (int f = 0; f < 8; ++f) {
        std::string path = "Assets/Gen/d" + std::to_string(d) + "/s" + std::to_string(s) + "/f" + std::to_string(f) + ".txt";
        plan.before[path] = text("before");
      }
  for (int p = 0; p < 6; ++p)
    for (int f = 0; f < 5; ++f)
      plan.before["Packages/com.example.p" + std::to_string(p) + "/Runtime/file" + std::to_string(f) + ".cs"] = text("pkg");
  plan.before["Packages/vpm-manifest.json"] = "{\"dependencies\":{}}";
  plan.before["ProjectSettings/ProjectVersion.txt"] = "m_EditorVersion: 2022.3.22f1\n";
  plan.before["Library/ArtifactDB"] = text("library");
  plan.after = plan.before;

  // Single files: every file of d0..d{n} gets a fate.
  std::vector<std::string> files;
  for (const auto& [path, body] : plan.before)
    if (path.starts_with("Assets/Gen/")) files.push_back(path);
  for (const std::string& path : files) {
    switch (random() % 6) {
      case 0:  // replaced
        plan.paths.push_back(path);
        plan.after[path] = plan.staged[path] = text("after");
        break;
      case 1:  // removed
        plan.paths.push_back(path);
        plan.after.erase(path);
        break;
      default:
        break;
    }
  }
  for (int n = 0; n < 40 * scale; ++n) {  // added, some in new folders
    std::string path = "Assets/New/n" + std::to_string(n % 7) + "/added" + std::to_string(n) + ".txt";
    plan.paths.push_back(path);
    plan.after[path] = plan.staged[path] = text("added");
  }
  // Package folders: 0-2 replaced whole, 3 removed, a new one added.
  auto package_replace = [&](const std::string& folder, bool install) {
    plan.paths.push_back(folder);
    for (auto it = plan.after.begin(); it != plan.after.end();)
      it = it->first.starts_with(folder + "/") ? plan.after.erase(it) : std::next(it);
    if (!install) return;
    for (int f = 0; f < 4; ++f) {
      std::string path = folder + "/Editor/new" + std::to_string(f) + ".cs";
      plan.after[path] = plan.staged[path] = text("pkg-after");
    }
  };
  for (int p = 0; p < 3; ++p) package_replace("Packages/com.example.p" + std::to_string(p), true);
  package_replace("Packages/com.example.p3", false);
  package_replace("Packages/com.example.added", true);
  plan.paths.push_back("Packages/vpm-manifest.json");
  plan.after["Packages/vpm-manifest.json"] = plan.staged["Packages/vpm-manifest.json"] = "{\"dependencies\":{\"x\":1}}";
  return plan;
}

}  // namespace quenlow::test
