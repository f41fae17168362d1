// A clean copy of a registered workspace in a new folder, registered as a
// workspace of its own.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "dispatch/operation_monitor.hpp"
#include "store/store.hpp"

namespace quenlow {

// Copies Packages and .git but none of the folders Unity regenerates (nor
// .quenlow) into a ".quenlow-copy-" staging folder beside the destination,
// proves the workspace did not change meanwhile, publishes the folder by
// one rename and imports it. Answers the published destination.
Result<std::filesystem::path> workspace_copy_run(Store& store, std::string_view project_id, std::string_view destination,
                                                 OperationEntry& operation);

}  // namespace quenlow
