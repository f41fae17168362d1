// update_download's worker: streams the installer of a reviewed release into
// the review's staging folder, verifies it and gives it its final name only
// once it passed. The command registers it in Dispatch.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "catalog/http_client.hpp"
#include "core/error.hpp"
#include "dispatch/operation_monitor.hpp"
#include "store/store.hpp"
#include "updates/release_client.hpp"
#include "updates/update_check.hpp"

namespace quenlow {

// "updates/staged/<id>/Quenlow_<version>_x86_64-setup", resolved in the data directory.
Result<std::filesystem::path> staged_installer_path(const Store& store, std::string_view id, std::string_view version);

// Answers the staged installer path.
Result<std::filesystem::path> update_download_run(Store& store, std::string_view id, OperationEntry& operation,
                                                  const HttpOptions& options = release_client_build());

}  // namespace quenlow
