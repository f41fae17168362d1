// Unity in batch mode for long operations (workspace creation, migration):
// its own logs, progress as the log grows, cancellation, a time limit, and
// nothing it started left running afterwards.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "dispatch/operation_monitor.hpp"
#include "store/store.hpp"

namespace quenlow {

struct UnityBatchLimits {
  // Unity is ended after this long ("unity_timeout"); exactly the limit still passes.
  std::chrono::steady_clock::duration limit = std::chrono::hours(2);
  // Longest wait between two looks at the cancel request and the log size.
  std::chrono::milliseconds poll = std::chrono::milliseconds(200);
};

// Runs `executable -batchmode -quit -nographics -logFile <batch log>` and
// the caller's arguments (the caller names the project in them), in a
// process group of its own, and waits for it on the caller's thread.
//
// - The batch log is "editor-logs/batch-<uuid>.log"; Unity's standard output
//   and error go to "batch-<uuid>.console.log" beside it. The batch log is
//   published as the operation's logPath before Unity starts.
// - Progress: phase "unity", the log's size as bytes, `label` as message;
//   reported when the size changes.
// - A cancel request ends the group within one poll ("cancelled"); so does
//   the limit ("unity_timeout"). A non-zero exit is "unity_exit" naming both
//   logs. On every return, whatever Unity left running in its group is ended.
//
// Returns the batch log's path.
Result<std::filesystem::path> unity_batch_run(Store& store, const std::filesystem::path& executable,
                                              const std::vector<std::string>& arguments, OperationEntry& operation,
                                              std::string_view label, const UnityBatchLimits& limits = {});

// A run's group normally ends with the process that started it (a guardian
// process ends it). Should that fail too, the run is still noted in the data
// directory's "unity-runs" folder while it lasts; at start-up this ends every
// run noted there whose starter has ended, and forgets it. Runs of a live
// process are left alone.
void unity_batch_leftovers_end(const std::filesystem::path& data_dir);

}  // namespace quenlow
