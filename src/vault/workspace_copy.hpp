// A clean copy of a registered workspace in a new folder, registered as a
// workspace of its own; and the copy of a workspace's selected files that
// it, migrations and new workspaces from a template make.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "dispatch/operation_monitor.hpp"
#include "store/store.hpp"
#include "vault/workspace_files_list.hpp"

namespace quenlow {

// What workspace_files_copy reports when the second listing differs.
struct FilesCopyChanged {
  std::string_view code = "workspace_changed";
  std::string_view message = "The source template changed during copying. Retry after saving your work.";
};

// Lists the workspace under the switches, copies every entry into
// `destination` (progress "copying", "Copying {relative}"), then lists it
// again and fails with `changed` when the two listings differ. The caller
// owns what was copied, also after a failure.
Result<void> workspace_files_copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                                  const BackupSwitches& switches, OperationEntry& operation,
                                  const FilesCopyChanged& changed = {});

// Publishes a finished staging folder at `destination` by one rename, naming
// the destination in the operation's record first: whatever moment a kill
// lands, the destination is absent, or named by the record until the caller
// registers it. A publish that fails takes the name back.
Result<void> workspace_publish_recorded(const std::filesystem::path& staged, const std::filesystem::path& destination,
                                        OperationEntry& operation);

// Copies Packages and .git but none of the folders Unity regenerates (nor
// .quenlow) into a ".quenlow-copy-" staging folder beside the destination,
// proves the workspace did not change meanwhile, publishes the folder by
// one rename and imports it. Answers the published destination.
Result<std::filesystem::path> workspace_copy_run(Store& store, std::string_view project_id, std::string_view destination,
                                                 OperationEntry& operation);

}  // namespace quenlow
