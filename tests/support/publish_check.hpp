// After a run that publishes workspaces (restore, copy, creation) was killed:
// every entry beside the destinations that is not a staging folder of ours
// must be known, either as a workspace in the library or as the resultPath of
// an operation record. A complete folder that nothing points to is lost to
// the user: a retry only says the destination exists.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dispatch/operation_history.hpp"
#include "platform/temp_file.hpp"
#include "store/store.hpp"
#include "support/paths.hpp"

namespace quenlow::test {

inline void published_folders_check(Store& store, const std::filesystem::path& parent, const std::string& context) {
  namespace fs = std::filesystem;
  if (!fs::exists(parent)) return;
  auto same = [](const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
  };
  auto library = library_load(store);
  ASSERT_TRUE(library) << library.error().message << " " << context;
  std::vector<fs::path> named;
  const fs::path history = store.path / "dispatch";
  if (fs::exists(history))
    for (const std::string& file : names_in(history)) {
      if (!file.ends_with(".json")) continue;
      auto record = operation_history_load(store.path, file.substr(0, file.size() - 5));
      if (record && record->resultPath) named.emplace_back(*record->resultPath);
    }
  for (const std::string& name : names_in(parent)) {
    if (temp_name_runtime(name)) continue;  // staging, swept at the next start
    const fs::path folder = parent / name;
    bool known = false;
    for (const ProjectRecord& project : library->projects) known = known || same(project.path, folder);
    for (const fs::path& result : named) known = known || same(result, folder);
    EXPECT_TRUE(known) << folder << " exists, but neither the library nor an operation record names it; " << context;
  }
}

}  // namespace quenlow::test
