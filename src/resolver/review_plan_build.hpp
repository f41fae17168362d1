// Turns a workspace's requested package changes into a complete ReviewPlan:
// versions, changes, warnings, manifests, legacy assets and fingerprints.
// Reads only; storing the plan is review_plan_create's task.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "editors/unity_version.hpp"
#include "records/project_record.hpp"
#include "resolver/package_request.hpp"
#include "resolver/review_plan.hpp"
#include "store/store.hpp"

namespace quenlow {

// What a build did, for measurements.
struct ReviewBuildStats {
  std::uint64_t resolution_steps = 0;
};

// `unity_override` replaces the workspace's Unity version for compatibility
// tests (migrations); the workspace's own is read (and must read) anyway.
Result<ReviewPlan> review_plan_build(Store& store, const ProjectRecord& workspace, std::vector<PackageRequest> requests,
                                     bool repair, std::optional<UnityVersion> unity_override = std::nullopt,
                                     ReviewBuildStats* stats = nullptr);

}  // namespace quenlow
