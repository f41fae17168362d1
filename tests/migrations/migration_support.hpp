// A data directory with a Vault, a registered stand-in Unity at the target
// version and a registered workspace "Proj" at an older Unity, all under one
// folder.
#pragma once

#include "support/app_error.hpp"
#include "support/paths.hpp"
#include "support/unity_standin.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "dispatch/operation_monitor.hpp"
#include "migrations/migration_options.hpp"
#include "store/store.hpp"

namespace quenlow::test {

inline constexpr const char* kOldVersion = "2022.3.6f1";
inline constexpr const char* kNewVersion = "2022.3.22f1";

// The workspace is registered as "w1" and the editor as "e1"; options() and operation() rely on
// these ids. The fixture does not delete its root, so the caller must own that folder and keep it
// for as long as the fixture lives.
class MigrationFixture {
 public:
  explicit MigrationFixture(const std::filesystem::path& root) : root_(root) {
    std::filesystem::create_directories(workspace() / "Assets");
    write("ProjectSettings/ProjectVersion.txt", std::string("m_EditorVersion: ") + kOldVersion + "\n");
    write("Assets/Scene.unity", "scene");
    write("Packages/manifest.json", "{\"dependencies\":{}}");
    // Git data and the Library cache are there to tell the modes apart: a migrated copy carries
    // over .git but not cache.bin, while an in-place migration keeps both.
    write(".git/HEAD", "ref: refs/heads/main\n");
    write("Library/cache.bin", "library");
    unity_ = unity_standin_install(root_ / "unity");
    standin_settings(R"({"upgradeVersion":"2022.3.22f1"})");
    store_ = store_open(root_ / "data").value();
    monitor_ = operation_monitor_new(store_->path);
    auto added = library_update(*store_, [&](Library& library) -> Result<void> {
      ProjectRecord record;
      record.id = "w1";
      record.path = workspace().string();
      record.name = "Proj";
      record.addedAt = "2026-01-01T00:00:00+00:00";
      library.projects.push_back(record);
      Editor editor;
      editor.id = "e1";
      editor.path = unity_.string();
      editor.version = kNewVersion;
      editor.source = "manual";
      library.editors.push_back(editor);
      library.preferences.backupDirectory = (root_ / "Vault").string();
      return ok();
    });
    // A constructor cannot fail a test with ASSERT, so a failed registration is thrown with its
    // message.
    if (!added) throw std::runtime_error(added.error().message);
  }

  std::filesystem::path root() const { return root_; }
  std::filesystem::path workspace() const { return root_ / "Proj"; }
  std::filesystem::path unity() const { return unity_; }
  Store& store() { return *store_; }
  std::shared_ptr<OperationMonitor> monitor() { return monitor_; }

  void write(const std::string& relative, const std::string& contents) {
    std::filesystem::path target = workspace() / relative;
    std::filesystem::create_directories(target.parent_path());
    write_file(target, contents);
  }
  // Replaces the whole settings file. A test that adds a setting must repeat upgradeVersion if it
  // still wants the upgrade.
  void standin_settings(const std::string& json) { write_file(unity_.parent_path() / "standin-unity.json", json); }

  // The destination is stored whatever the mode, which lets tests show that an in-place plan
  // ignores it. Fields not set here keep their defaults.
  MigrationOptions options(const std::string& mode, std::optional<std::string> destination = std::nullopt) {
    MigrationOptions o;
    o.projectId = "w1";
    o.editorId = "e1";
    o.mode = mode;
    o.destination = std::move(destination);
    return o;
  }
  // Each call starts another operation; value() throws if it cannot be started.
  OperationEntryRef operation() {
    return operation_start(*monitor_, store_->path, "migration", "w1", "Prepare a workspace migration").value();
  }
  Library library() { return library_load(*store_).value(); }

 private:
  std::filesystem::path root_;
  std::filesystem::path unity_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<OperationMonitor> monitor_;
};

// Every file below `root` as relative path -> bytes, leaving out the given
// top-level folders.
inline std::map<std::string, std::string> files_below(const std::filesystem::path& root,
                                                      const std::vector<std::string>& skip = {".quenlow"}) {
  // A missing root gives the same empty map as an empty one, and folders are not recorded, so
  // comparing two maps does not notice an added empty folder.
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(root)) return files;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it) {
    std::string relative = it->path().lexically_relative(root).string();
    // "Assets/Sub/x.txt" gives "Assets". Without a slash find returns npos and substr keeps the
    // whole name, so a file directly under the root is matched against the skip list too.
    std::string top = relative.substr(0, relative.find('/'));
    if (std::find(skip.begin(), skip.end(), top) != skip.end()) {
      // Keeps the iterator from walking a skipped tree only to reject every entry in it.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files[relative] = read_file(it->path());
  }
  return files;
}

}  // namespace quenlow::test
