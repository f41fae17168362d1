// Restoring a checkpoint archive into a new workspace folder, and
// forgetting a checkpoint.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "dispatch/operation_monitor.hpp"
#include "store/store.hpp"

namespace quenlow {

// Registers a published folder in the library as a workspace. Answers the
// message of its first failure for that folder, or nothing when it is (or
// already was) in the library.
using WorkspaceRegistration =
    std::function<Result<std::optional<std::string>>(Store& store, const std::filesystem::path& folder)>;

// Inspects the archive, checks its Vault digest, extracts it into a staging
// folder beside the destination, verifies it, publishes it without
// replacing anything and registers it. The archive is read through one
// descriptor from the digest check to the last entry, so a file swapped in
// after the check is never extracted. Answers the restored folder.
Result<std::filesystem::path> archive_restore_run(Store& store, const std::filesystem::path& archive,
                                                  std::string_view destination, OperationEntry& operation,
                                                  const WorkspaceRegistration& registration);

// Removes the checkpoint's record and, when asked, its archive first. Only a
// file named like a checkpoint archive of that id is ever deleted.
Result<void> checkpoint_record_forget(Store& store, std::string_view id, bool delete_archive);

}  // namespace quenlow
