// Sending a reviewed workspace folder to the desktop trash: a receipt in the
// data directory before and after, and the record removed from the library,
// all inside one library update.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "dispatch/operation_monitor.hpp"
#include "records/project_record.hpp"
#include "store/store.hpp"

namespace quenlow {

struct RecycleReceipt {
  uint32_t version = 1;
  std::string state;  // "prepared" or "recycled"
  std::string at;
  ProjectRecord project;
  std::string fingerprint;
  QUENLOW_JSON(RecycleReceipt, Missing::RequireNonOptional, Unknown::Ignore, version, state, at, project, fingerprint)
};

struct RecycleResult {
  std::string receiptPath;
  std::optional<std::string> warning;
  QUENLOW_JSON(RecycleResult, Missing::RequireNonOptional, Unknown::Ignore, receiptPath, warning)
};

// Moves the folder into the trash on its own file system. Errors:
// "recycle_path" (a NUL in the path) and "recycle_windows" (no trash could
// take it; the folder is where it was).
Result<void> shell_recycle_folder(std::string_view path);

Result<void> recycle_receipt_write(const std::filesystem::path& receipt, const ProjectRecord& project,
                                   std::string_view fingerprint, std::string_view state);
std::string recycle_receipt_warning(const AppError& error);

// The second review under the library locks, the fingerprint comparison,
// the "prepared" receipt, the commit step, the trash, the check that the
// folder is gone, the "recycled" receipt and the record's removal. Failures
// after the folder went to the trash are "recycle_followup".
Result<RecycleResult> workspace_recycle_perform(Store& store, std::string_view id, std::string_view fingerprint,
                                                OperationEntry* operation);

}  // namespace quenlow
