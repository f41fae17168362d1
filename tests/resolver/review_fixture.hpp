// A library with one registered workspace and repositories whose cached
// listings the tests write, for reviews.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "catalog/listing_cache.hpp"
#include "core/ids.hpp"
#include "core/json/json.hpp"
#include "store/store.hpp"
#include "support/paths.hpp"
#include "support/workspace_fixture.hpp"

namespace quenlow::test {

// Sets up a temporary store and Unity project for each test and turns short package descriptions
// into repositories that reviews can resolve from. SetUp opens the store and registers the
// project, and the source helpers then write a listing to the cache and register its repository
// under the same id. Listings are assembled from the values returned by listed, or passed as raw
// text. Tests hand store_ and record() to the resolver.
inline constexpr const char* kReviewProject = "0f8fad5b-d9cb-469f-a165-70867728950e";

// One version of a listed package: {"name", "version", "url", ...extra}.
inline json::Value listed(const std::string& name, const std::string& version, json::Value extra = json::Value::object()) {
  // The checksum is 64 hexadecimal digits, the length of a SHA-256, so plans built from these
  // entries carry no warning about a missing one.
  json::Value manifest = {{"name", name},
                          {"version", version},
                          {"url", "https://pkg.example/" + name + "-" + version + ".zip"},
                          {"zipSHA256", std::string(64, 'a')}};
  // Applied last, so extra can replace a default as well as add a field: {"zipSHA256", nullptr}
  // sets the checksum to null.
  for (auto& [key, value] : extra.items()) manifest[key] = value;
  return manifest;
}

inline std::string listing_text(const std::vector<json::Value>& versions, const std::string& name = "Test source") {
  json::Value packages = json::Value::object();
  for (const auto& manifest : versions) {
    // Indexing creates the missing levels. If a name and version occur twice, the later manifest
    // replaces the earlier one.
    packages[manifest["name"].get<std::string>()]["versions"][manifest["version"].get<std::string>()] = manifest;
  }
  return json::Value{{"name", name}, {"id", "test." + id_generate()}, {"url", "https://pkg.example/index.json"},
                     {"packages", packages}}
      .dump();
}

class ReviewFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = *store_open(dir_.path() / "home");
    workspace_ = dir_.path() / "ws";
    unity_project_write(workspace_);
    ASSERT_TRUE(library_update(*store_, [&](Library& lib) -> Result<void> {
      lib.projects.push_back(ProjectRecord{.id = kReviewProject, .path = workspace_.string(), .name = "Avatar"});
      return {};
    }));
  }

  // A repository whose cached listing holds the given text.
  void source_listing(const std::string& listing, const std::string& name = "Test source", bool enabled = true) {
    // The id ties the cache file to the repository record, so both must use the same one.
    std::string id = id_generate();
    write_file(repository_cache_path(*store_, id).value(), listing);
    // A failing ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(library_update(*store_, [&](Library& lib) -> Result<void> {
      lib.repositories.push_back(
          Repository{.id = id, .name = name, .url = "https://pkg.example/" + id, .enabled = enabled});
      return {};
    }));
  }
  void source(const std::vector<json::Value>& versions, const std::string& name = "Test source") {
    source_listing(listing_text(versions, name), name);
  }
  void allow_prerelease(bool allow) {
    ASSERT_TRUE(library_update(*store_, [&](Library& lib) -> Result<void> {
      lib.preferences.allowPrerelease = allow;
      return {};
    }));
  }
  // Must repeat the id and path that SetUp registers, since some tests pass this record and others
  // look the project up by id.
  ProjectRecord record() const { return ProjectRecord{.id = kReviewProject, .path = workspace_.string(), .name = "Avatar"}; }

  // Declared before store_, so it is destroyed after it and the folder outlasts the fixture's hold
  // on the store.
  TempDir dir_;
  std::shared_ptr<Store> store_;
  std::filesystem::path workspace_;
};

}  // namespace quenlow::test
