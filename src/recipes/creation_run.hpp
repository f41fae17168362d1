// The long-running work of creating a workspace from a reviewed recipe: the
// new project is assembled in a staging folder beside the destination and
// published by one rename, so the destination holds a whole project or
// nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "catalog/package_manifest.hpp"
#include "core/error.hpp"
#include "dispatch/operation_monitor.hpp"
#include "store/store.hpp"

namespace quenlow {

inline constexpr std::string_view kCreationStagingPrefix = ".quenlow-create-";

// Fills `target` (absent) with a package version's files.
using PackageInstall = std::function<Result<void>(Store& store, const Candidate& candidate,
                                                  const std::filesystem::path& target, OperationEntry& operation)>;

// The installer of package fetch (cache, download, extraction, local copy).
PackageInstall package_install_default();

// Removes the staging folders (and other temporaries of ours) that ended
// processes left in `parent`. What a running process made is left alone.
void creation_staging_sweep(const std::filesystem::path& parent);

// Empties the way for a package in the staging folder: Packages/<id> goes
// with everything below it. The id must be a valid package id; a link at
// Packages, at Packages/<id> or at the staging folder is refused, never
// followed. Errors: "package_id", "workspace_symlink", "filesystem".
Result<void> staged_package_folder_clear(const std::filesystem::path& staging, std::string_view id);

// Gives the new workspace's folder, or the error that ended the run; the
// staging folder is gone on every way out before publishing. Errors: the
// preview's, "creation_changed", "recipe_references", the destination
// checks', "filesystem", the Unity batch run's, "invalid_project",
// "creation_editor", "package_id", "workspace_symlink", "unsafe_path", the
// installer's, "creation_manifest", "cancelled", "creation_library", the
// library's.
Result<std::filesystem::path> workspace_create_run(Store& store, std::string_view recipe_id, std::string_view editor_id,
                                                   std::string_view destination, std::string_view fingerprint,
                                                   OperationEntry& operation,
                                                   const PackageInstall& install = package_install_default());

}  // namespace quenlow
