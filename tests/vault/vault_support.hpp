// Fixtures for the checkpoint tests: hand-made ZIP archives (hostile ones
// too), a registered Unity workspace with a Vault beside it, and a running
// operation to report into.
#pragma once

#include "support/app_error.hpp"
#include "support/paths.hpp"
#include "support/zip_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_extract.hpp"
#include "dispatch/operation_monitor.hpp"
#include "store/store.hpp"

namespace quenlow::test {

// Sets the general-purpose flag bits of every entry (local and central headers).
void zip_flags_or(const std::filesystem::path& path, uint16_t bits);
// The first occurrence of `needle` in the file has its first byte changed.
void file_byte_flip(const std::filesystem::path& path, const std::string& needle);

// A data directory, a Unity workspace "Proj" registered in its library and a
// Vault folder outside it, all under one temporary folder.
class VaultFixture {
 public:
  VaultFixture();
  explicit VaultFixture(const std::filesystem::path& parent);  // under another folder
  ~VaultFixture();

  std::filesystem::path root() const { return temp_.path(); }
  std::filesystem::path workspace() const { return temp_.path() / "Proj"; }
  std::filesystem::path vault() const { return temp_.path() / "Vault"; }
  Store& store() { return *store_; }
  std::string project_id() const { return project_id_; }

  void write(const std::string& relative, const std::string& contents);
  void preferences(const std::function<void(Preferences&)>& change);
  Library library();

  // A fresh running operation of the given kind.
  OperationEntryRef operation(const std::string& kind = "checkpoint");
  std::shared_ptr<OperationMonitor> monitor() { return monitor_; }

 private:
  void build();
  TempDir temp_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<OperationMonitor> monitor_;
  std::string project_id_;
};

// Extraction reporting into `operation` as restore does: phase "extracting",
// stopping at its cancel request.
ExtractControl extract_control(OperationEntry& operation);
// The archive at `zip` extracted as a step of the operation.
Result<uint64_t> extract_as_operation(const std::filesystem::path& zip, const std::filesystem::path& staging,
                                      OperationEntry& operation);

// Every file and folder below `root` as "relative -> contents" ("/" for folders).
std::vector<std::pair<std::string, std::string>> tree_snapshot(const std::filesystem::path& root);

}  // namespace quenlow::test
