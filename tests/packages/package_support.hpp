// Fixtures for fetching and applying packages: a data directory with one
// registered Unity workspace, package archives served from a loopback
// server, candidates that point at them, and running operations.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalog/package_manifest.hpp"
#include "files/file_helpers.hpp"
#include "core/ids.hpp"
#include "dispatch/operation_monitor.hpp"
#include "store/store.hpp"
#include "support/app_error.hpp"
#include "support/http_server.hpp"
#include "support/paths.hpp"
#include "support/workspace_fixture.hpp"
#include "support/zip_fixture.hpp"

namespace quenlow::test {

// package.json text of a package.
inline std::string package_json(const std::string& id, const std::string& version,
                                const std::map<std::string, std::string>& vpm_dependencies = {},
                                const std::string& extra = "") {
  std::string deps = "{";
  for (const auto& [dep, range] : vpm_dependencies) deps += (deps.size() > 1 ? ",\"" : "\"") + dep + "\":\"" + range + "\"";
  deps += "}";
  return "{\"name\":\"" + id + "\",\"version\":\"" + version + "\",\"displayName\":\"" + id + "\",\"vpmDependencies\":" + deps +
         extra + "}";
}

// The archive of a package: package.json plus `files`, inside `wrapper/` when
// given. Stored, not deflated, so its size is the size of its files.
inline std::string package_zip(const std::filesystem::path& at, const std::string& package_json_text,
                               const std::map<std::string, std::string>& files = {}, const std::string& wrapper = "") {
  std::vector<ZipItem> items;
  std::string prefix = wrapper.empty() ? "" : wrapper + "/";
  items.push_back({prefix + "package.json", package_json_text, 0100644, false});
  for (const auto& [name, data] : files) items.push_back({prefix + name, data, 0100644, false});
  zip_write(at, items);
  return read_file(at);
}

// A data directory and a registered Unity workspace "W" with com.a 1.0.0 installed.
class PackageFixture {
 public:
  PackageFixture() {
    unity_project_write(workspace());
    store_ = store_open(temp_.path() / "data").value();
    monitor_ = operation_monitor_new(store_->path);
    project_id_ = id_generate();
    auto added = library_update(*store_, [&](Library& library) -> Result<void> {
      ProjectRecord record;
      record.id = project_id_;
      record.path = workspace().string();
      record.name = "W";
      record.addedAt = "2026-01-01T00:00:00+00:00";
      library.projects.push_back(record);
      return ok();
    });
    if (!added) throw std::runtime_error(added.error().message);
  }

  std::filesystem::path root() const { return temp_.path(); }
  std::filesystem::path workspace() const { return temp_.path() / "W"; }
  std::filesystem::path cache() const { return store_->path / "package-cache"; }
  Store& store() { return *store_; }
  std::shared_ptr<Store> store_ref() { return store_; }
  const std::string& project_id() const { return project_id_; }
  std::shared_ptr<OperationMonitor> monitor() { return monitor_; }

  OperationEntryRef operation(const std::string& kind = "packages") {
    auto entry = operation_start(*monitor_, store_->path, kind, project_id_, "Apply package basket");
    if (!entry) throw std::runtime_error(entry.error().message);
    return *entry;
  }

  // A repository registered in the library, with request headers.
  void repository_add(const std::string& id, const std::string& url, const HeaderMap& headers = {}) {
    auto added = library_update(*store_, [&](Library& library) -> Result<void> {
      Repository repository;
      repository.id = id;
      repository.name = id;
      repository.url = url;
      repository.headers = headers;
      library.repositories.push_back(repository);
      return ok();
    });
    if (!added) throw std::runtime_error(added.error().message);
  }

  // A candidate served by `server` at /<id>-<version>.zip with the given archive bytes.
  Candidate served(HttpTestServer& server, const std::string& id, const std::string& version, const std::string& zip,
                   bool with_digest = true, const std::map<std::string, std::string>& deps = {}) {
    std::string path = "/" + id + "-" + version + ".zip";
    HttpTestResponse response;
    response.body = zip;
    server.route(path, response);
    Candidate candidate;
    candidate.manifest.name = id;
    candidate.manifest.version = version;
    candidate.manifest.displayName = id;
    candidate.manifest.url = server.url(path);
    candidate.manifest.vpmDependencies = deps;
    if (with_digest) candidate.manifest.zipSHA256 = sha256_hex(zip);
    candidate.repositoryId = "repo";
    candidate.sourceName = "Loopback";
    return candidate;
  }

  // Entries of the cache folder, sorted.
  std::vector<std::string> cache_names() const {
    if (!std::filesystem::exists(cache())) return {};
    return names_in(cache());
  }

 private:
  TempDir temp_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<OperationMonitor> monitor_;
  std::string project_id_;
};

}  // namespace quenlow::test
