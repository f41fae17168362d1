// Dispatch history: one pretty JSON file per operation in <data>/dispatch,
// rewritten after every change and read back once after a restart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "dispatch/operation.hpp"

namespace quenlow {

inline constexpr std::size_t kHistoryEntryLimit = 1000;
inline constexpr std::uint64_t kHistoryFileLimit = 2097152;
inline constexpr std::string_view kInterruptedMessage =
    "Quenlow closed before this operation finished. Review its recovery files before retrying.";

// <data>/dispatch; it may be absent, but when it exists it must be a real
// folder, not a link. A data directory that is not absolute is refused
// ("invalid_data_root"), so nothing ever lands in the working directory.
Result<std::filesystem::path> operation_history_folder(const std::filesystem::path& data_dir);

// Writes <data>/dispatch/<id>.json atomically.
Result<void> operation_history_save(const std::filesystem::path& data_dir, const Operation& record);

// Reads every "<id>.json" record and returns the 1,000 newest by start time
// (ties: ascending id); other files are skipped and left alone. Records
// still "running" whose runtime is gone come back "interrupted", and their
// files say so whether they are among the 1,000 or not; those another live
// runtime runs come back as they are, their files untouched. Every returned record is saved again in
// the normal form unless its file already holds exactly that; the rewrites
// share their flushes.
Result<std::vector<Operation>> operation_history_restore(const std::filesystem::path& data_dir);

// One record as its file holds it now; nothing when it cannot be read.
std::optional<Operation> operation_history_load(const std::filesystem::path& data_dir, std::string_view id);

enum class GoneCheck { running, finished, interrupted };

// A "running" record whose runtime is gone (or unknown: records of earlier
// versions carry none) becomes "interrupted". A runtime saves its last
// record before its lock comes free, so once the lock is found free the
// record is read again (`reread`): if the runtime finished it meanwhile,
// that record replaces `record` instead. An interrupted record drops a
// `resultPath` that names nothing in a folder that is there.
GoneCheck operation_interrupt_if_gone(Operation& record, const std::function<std::optional<Operation>()>& reread);

// Tests only: runs before a "running" record's runtime is checked.
inline std::function<void(const Operation&)> operation_liveness_check_for_tests;

// How many history files this process has written; for tests and figures.
std::uint64_t operation_history_writes();

}  // namespace quenlow
