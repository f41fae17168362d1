// Copying a workspace's selected files into a folder, and one file at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "dispatch/operation_monitor.hpp"
#include "vault/workspace_files_list.hpp"

namespace quenlow {

// Copies the contents only, in 131,072-byte pieces, honouring a cancel
// before each piece. The destination is always created new (never opened
// for replacement) and flushed. A failure leaves what was written.
// Errors: "cancelled", "filesystem" ("open source", "create copied file",
// "read source", "write copy", "flush copy").
Result<std::uint64_t> file_copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                                OperationEntry& operation);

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

}  // namespace quenlow
