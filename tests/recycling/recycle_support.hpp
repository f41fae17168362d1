// A data directory, a registered Unity workspace "Proj" and a private XDG
// tree (home, config, data and so the home trash) under one temporary folder.
#pragma once

#include "support/app_error.hpp"
#include "support/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/ids.hpp"
#include "dispatch/operation_monitor.hpp"
#include "store/store.hpp"

namespace quenlow::test {

// Sets an environment variable for a scope.
class EnvScope {
 public:
  // The old value is copied before setenv runs, since the pointer from getenv may not survive the
  // change. The name is kept as a bare pointer and must outlive the scope; string literals do.
  EnvScope(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // An unset variable and one set to nothing are different states, so the first is removed again
  // and the second is set back.
  ~EnvScope() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  // A copy would put the old value back a second time, possibly while another scope is still
  // active.
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class RecycleFixture {
 public:
  explicit RecycleFixture(const std::filesystem::path& parent = std::filesystem::temp_directory_path())
      : temp_(parent),
        home_("HOME", (temp_.path() / "home").string()),
        config_("XDG_CONFIG_HOME", (temp_.path() / "home/.config").string()),
        data_("XDG_DATA_HOME", (temp_.path() / "home/.local/share").string()) {
    // The data home is created but its Trash folder is not, so tests start without one. Failures
    // here throw, as gtest's fatal assertions cannot be used in a constructor.
    std::filesystem::create_directories(temp_.path() / "home/.local/share");
    std::filesystem::create_directories(workspace() / "Assets");
    write("ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    store_ = store_open(temp_.path() / "data").value();
    monitor_ = operation_monitor_new(store_->path);
    project_id_ = add(workspace(), "Proj");
  }

  std::filesystem::path root() const { return temp_.path(); }
  std::filesystem::path workspace() const { return temp_.path() / "Proj"; }
  std::filesystem::path home_trash() const { return temp_.path() / "home/.local/share/Trash"; }
  Store& store() { return *store_; }
  std::shared_ptr<Store> store_shared() { return store_; }
  const std::string& project_id() const { return project_id_; }

  void write(const std::string& relative, const std::string& contents) {
    std::filesystem::path target = workspace() / relative;
    std::filesystem::create_directories(target.parent_path());
    write_file(target, contents);
  }

  // Adds the record without creating or checking the folder, so a test can register a workspace
  // that does not exist.
  std::string add(const std::filesystem::path& path, const std::string& name) {
    std::string id = id_generate();
    auto added = library_update(*store_, [&](Library& library) -> Result<void> {
      ProjectRecord record;
      record.id = id;
      record.path = path.string();
      record.name = name;
      record.addedAt = "2026-01-01T00:00:00+00:00";
      library.projects.push_back(record);
      return ok();
    });
    if (!added) throw std::runtime_error(added.error().message);
    return id;
  }

  Library library() { return library_load(*store_).value(); }
  // Each call starts a new operation, tied to "Proj" even if a test has added other workspaces.
  OperationEntryRef operation() {
    return operation_start(*monitor_, store_->path, "workspace-recycle", project_id_, "Send workspace to the trash")
        .value();
  }
  std::shared_ptr<OperationMonitor> monitor() { return monitor_; }

  // No folder means no receipts, which is a normal result and not a failure.
  std::vector<std::string> receipts() {
    std::filesystem::path folder = store_->path / "workspace-recycling";
    if (!std::filesystem::exists(folder)) return {};
    return names_in(folder);
  }

 private:
  // The order matters: the environment values are built from temp_, and the store opens below it.
  // Destruction runs backwards, so the monitor and store go first, then the variables are
  // restored, and temp_ goes last.
  TempDir temp_;
  EnvScope home_, config_, data_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<OperationMonitor> monitor_;
  std::string project_id_;
};

}  // namespace quenlow::test
