// Saving a workspace as a checkpoint archive in the Vault, and recording it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "dispatch/operation_monitor.hpp"
#include "store/store.hpp"

namespace quenlow {

inline constexpr std::size_t kCheckpointLabelLimit = 120;

// The archive's name: "quenlow-" + UTC "%Y%m%d-%H%M%S" + "-" + id + ".zip".
std::string checkpoint_archive_name(std::chrono::system_clock::time_point started, std::string_view id);

// Writes the archive under a temporary name in the Vault, proves the
// workspace did not change while it was read, names it as the operation's
// resultPath, publishes it without replacing anything and records it in the
// library. Answers the archive's path. The
// pre-migration form keeps package folders and ".git" whatever the user chose.
Result<std::filesystem::path> checkpoint_build(Store& store, std::string_view workspace_id, std::string_view label,
                                               OperationEntry& operation, bool pre_migration);

// Tests only: called on a reader thread as it starts on a file, to stand for
// a failure there (it may throw).
inline std::function<void(const std::string& relative)> checkpoint_reader_fault_for_tests;

}  // namespace quenlow
