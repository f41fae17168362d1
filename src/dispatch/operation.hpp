// Operation: one long-running workspace operation, from registration until
// it ends and afterwards as history. Both JSON forms write all 20 members.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace quenlow {

struct Operation {
  std::string id;
  std::string kind;
  std::optional<std::string> projectId;
  std::string title;
  std::string status;
  std::string phase;
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes = 0;
  std::string message;
  std::string startedAt;
  std::optional<std::string> finishedAt;
  bool cancellable = false;
  std::optional<std::string> resultPath;
  std::optional<std::string> error;
  std::optional<std::string> recoveryPath;
  bool recoveryResolved = false;
  std::optional<std::string> logPath;
  // A folder the operation left on purpose for the user to look at (files
  // kept after an interruption, a removed package folder that could not be
  // deleted, retained recovery files); its card offers "Show in folder".
  std::optional<std::string> keptPath;
  // The runtime (process) that runs or ran the operation: a record still
  // "running" becomes "interrupted" only once that runtime is gone.
  std::optional<std::string> runtimeId;

  bool operator==(const Operation&) const = default;

  static constexpr std::array<std::string_view, 11> json_required{
      "id", "kind", "title", "status", "phase", "completed", "total", "bytes", "message", "startedAt", "cancellable"};
  // The array form may leave off only the members after recoveryPath.
  static constexpr std::size_t json_array_min = 16;
  QUENLOW_JSON(Operation, Missing::Default, Unknown::Ignore, id, kind, projectId, title, status, phase, completed, total,
               bytes, message, startedAt, finishedAt, cancellable, resultPath, error, recoveryPath, recoveryResolved,
               logPath, keptPath, runtimeId)
};

// Statuses and the phases the monitor sets itself.
namespace operation_status {
inline constexpr std::string_view running = "running";
inline constexpr std::string_view completed = "completed";
inline constexpr std::string_view failed = "failed";
inline constexpr std::string_view cancelled = "cancelled";
inline constexpr std::string_view interrupted = "interrupted";
}  // namespace operation_status

namespace operation_phase {
inline constexpr std::string_view queued = "queued";
inline constexpr std::string_view preparing = "preparing";
inline constexpr std::string_view committing = "committing";
inline constexpr std::string_view done = "done";
}  // namespace operation_phase

// The kinds of long operation and the fixed title each starter gives.
struct OperationKindInfo {
  std::string_view kind;
  std::string_view title;
};
namespace operation_kind {
inline constexpr OperationKindInfo packages{"packages", "Apply package basket"};
inline constexpr OperationKindInfo recovery{"recovery", "Review interrupted workspace changes"};
inline constexpr OperationKindInfo copy{"copy", "Copy a workspace"};
inline constexpr OperationKindInfo restore{"restore", "Restore a checkpoint"};
inline constexpr OperationKindInfo migration{"migration", "Prepare a workspace migration"};
inline constexpr OperationKindInfo update_download{"app-update-download", "Download a signed Quenlow update"};
inline constexpr OperationKindInfo create{"create", "Create a workspace from a recipe"};
inline constexpr OperationKindInfo checkpoint{"checkpoint", "Save a workspace checkpoint"};
inline constexpr OperationKindInfo workspace_recycle{"workspace-recycle", "Send workspace to the trash"};
}  // namespace operation_kind

// History file form: pretty, two-space indent, no trailing newline.
std::string operation_record_write_pretty(const Operation& record);
// IPC form: compact.
std::string operation_record_write(const Operation& record);
// Object form (unknown keys ignored) or array form of at least 16 values.
// Errors: "serialization" with the reader's text and position.
Result<Operation> operation_record_read(std::string_view text);

}  // namespace quenlow
