// Makes one reviewed package version a plain folder: copied from a local
// package folder, or taken from the package cache (downloading it there
// first, checked against its published SHA-256 while the bytes arrive),
// extracted, freed of a wrapper folder and compared with what was reviewed.
//
// The cache, "package-cache" in the data directory, holds "{key}.zip" and
// "{key}.sha256" per entry and ".tmpXXXXXX" files while downloads run. It has
// no lock: every fetch downloads into its own temporary file, and every
// archive is extracted from a descriptor opened once, so another fetch that
// replaces or deletes the entry meanwhile never pulls it away mid-read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "catalog/http_client.hpp"
#include "catalog/package_manifest.hpp"
#include "core/error.hpp"
#include "dispatch/operation_monitor.hpp"
#include "store/store.hpp"

namespace quenlow {

inline constexpr std::string_view kPackageCacheFolder = "package-cache";
inline constexpr uint64_t kPackageDownloadLimit = 4294967296ull;  // 4 GiB
inline constexpr uint64_t kPackageExtractLimit = 17179869184ull;  // 16 GiB

// SHA-256 (lower-case hex) of name NUL version NUL url NUL zipSHA256.
std::string package_cache_key(const PackageManifest& manifest);

// Fills `destination` (created with its parents) with the package's files,
// package.json at the top. What was written stays there on failure; the
// caller owns it. Errors: "package_url", "download_size", "package_download",
// "checksum_mismatch", "cancelled", "package_identity", "filesystem", and
// those of folder_copy, library_load, download_open, archive_extract,
// metadata_json_read and package_manifest_validate.
Result<void> package_fetch_stage(Store& store, const Candidate& candidate, const std::filesystem::path& destination,
                                 OperationEntry& operation);
// The same with the HTTP client's options (tests, benchmarks).
Result<void> package_fetch_stage(Store& store, const Candidate& candidate, const std::filesystem::path& destination,
                                 OperationEntry& operation, const HttpOptions& http);

}  // namespace quenlow
