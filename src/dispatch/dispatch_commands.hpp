// Bodies of the IPC commands dispatch_list and dispatch_cancel. Neither needs
// the library store.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "dispatch/operation_monitor.hpp"

namespace quenlow {

// The compact JSON array of every operation, newest first.
Result<std::string> dispatch_list(OperationMonitor& monitor);

// Records a cancel request; the answer to the page is null.
Result<void> dispatch_cancel(OperationMonitor& monitor, std::string_view id);

}  // namespace quenlow
