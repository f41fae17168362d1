// The review of a workspace folder before it goes to the desktop trash:
// what may never be recycled from here, how much goes, and a fingerprint of
// the record, the folder's canonical path and every entry's state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "store/store.hpp"

namespace quenlow {

inline constexpr std::uint64_t kRecycleEntryLimit = 1000000;

struct RecycleReview {
  std::string projectId;
  std::string name;
  std::string path;  // canonical folder path
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::string fingerprint;
  bool canRecycle = true;
  std::optional<std::string> reason;
  QUENLOW_JSON(RecycleReview, Missing::RequireNonOptional, Unknown::Ignore, projectId, name, path, files, bytes,
               fingerprint, canRecycle, reason)
};

// Places no folder holding any of them may be recycled from Quenlow: the
// data directory, the user's standard folders, the program's folder, the
// system folders and every location the library names.
std::vector<std::filesystem::path> recycle_saved_locations(const Store& store, const Library& library);

// The comparison key: canonical path (or its lexical normal form when it
// cannot be resolved) as text with "/" separators.
std::string recycle_path_key(const std::filesystem::path& path);
// True when `path` is `folder` or lies inside it.
bool recycle_path_contains(const std::filesystem::path& folder, const std::filesystem::path& path);

// Reads the library it is given and never changes it. Links anywhere on the
// path or inside the folder, special files and mount points inside the
// folder are refused.
Result<RecycleReview> recycle_review_build(const Store& store, const Library& library, std::string_view id);
// library_load, then recycle_review_build.
Result<RecycleReview> recycle_preview(Store& store, std::string_view id);

}  // namespace quenlow
