// Package folders offered straight from disk (the library's localPackages).
#pragma once

#include <string>
#include <string_view>

#include "projects/workspace_import.hpp"
#include "store/store.hpp"

namespace quenlow {

inline constexpr std::size_t kLocalScanEntryLimit = 2000;
inline constexpr std::string_view kLocalScanNothingFound =
    "No package manifests were found in this folder or its direct subfolders.";

// Adds the folder's canonical path unless it is listed already; the library
// is written either way. Two paths are one package only when their canonical
// texts are equal byte for byte: on Linux "/x/Pkg" and "/x/pkg" are two
// folders. Errors: "filesystem" ("locate local package"), those of
// metadata_json_read, "package_manifest", those of package_manifest_validate,
// "path_encoding", the library update's.
Result<void> local_package_register(Store& store, std::string_view path);

// Removes every entry equal to the text byte for byte; the library is
// written even when nothing matched.
Result<void> local_package_unregister(Store& store, std::string_view path);

// The folder itself when it holds a package.json, else its direct
// subfolders (links skipped, the first 2,000 entries only) that hold one.
// A candidate that fails to register lands in `failed`. Errors: "filesystem"
// ("inspect package folder"), library reads.
Result<ImportResult> local_package_folder_scan(Store& store, std::string_view folder);

}  // namespace quenlow
