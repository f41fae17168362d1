// Applying a stored review plan to its workspace: the worker of the
// package_apply operation.
#pragma once

#include <string>

#include "core/error.hpp"
#include "dispatch/operation_monitor.hpp"
#include "store/store.hpp"

namespace quenlow {

// Checks the workspace against the plan, opens a transaction, stages and
// commits through package_plan_stage_commit, and cleans up by the outcome.
// After a commit the run succeeds: deleting the review file and emptying the
// basket (when it still holds exactly the reviewed requests) are best-effort.
// Errors: "project_id", "project_missing", "review_project", "review_stale",
// and those of the plan read, the locks, the gate and the staging.
Result<void> package_apply_run(Store& store, const std::string& plan_id, OperationEntry& operation);

}  // namespace quenlow
