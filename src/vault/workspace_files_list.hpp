// Which files and folders of a workspace a checkpoint (or a workspace copy)
// takes, listed in byte order of their "/" paths with the facts that later
// show whether the workspace changed meanwhile.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "dispatch/operation_monitor.hpp"
#include "files/workspace_file.hpp"

namespace quenlow {

inline constexpr std::size_t kSelectionLimit = 199999;

// The three backup switches of the preferences.
struct BackupSwitches {
  bool excludePackages = false;
  bool excludeGit = true;
  bool excludeGenerated = true;
};

// True when the workspace-relative path ("/" or "\" separators) is taken.
bool backup_exclusion_match(std::string_view relative, const BackupSwitches& switches,
                            const std::set<std::string>& locked_packages);

// The keys of "locked" in Packages/vpm-manifest.json; empty when unreadable.
std::set<std::string> locked_packages_read(const std::filesystem::path& workspace);

// Links are never followed and refused where they would be taken, as are
// FIFOs, sockets and devices. Errors: "cancelled", "vault_scan", "vault_path",
// "vault_size", "vault_symlink", "path_encoding", "unsafe_path",
// "vault_case_conflict", "vault_special_file".
// With `paths` false the entries' `path` stays empty: a listing made only to
// compare with an earlier one (file_lists_equal) is spared building them.
Result<std::vector<WorkspaceFile>> workspace_files_list(const std::filesystem::path& workspace,
                                                        const BackupSwitches& switches, OperationEntry& operation,
                                                        bool paths = true);

}  // namespace quenlow
