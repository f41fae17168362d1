// The resolver: a depth-first search with backtracking that picks one
// version per needed package, bounded in size and in steps.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog/package_manifest.hpp"
#include "core/error.hpp"
#include "editors/unity_version.hpp"

namespace quenlow {

inline constexpr std::size_t kResolutionSizeMax = 1000;
inline constexpr std::uint64_t kResolutionStepsMax = 50000;

using CandidateLists = std::map<std::string, std::vector<Candidate>>;

struct ResolutionContext {
  ResolutionContext(CandidateLists lists, std::set<std::string> removed_ids, UnityVersion unity_version);
  ~ResolutionContext();
  ResolutionContext(const ResolutionContext&) = delete;
  ResolutionContext& operator=(const ResolutionContext&) = delete;

  std::string failure_message;  // reason of the latest dead end
  const CandidateLists candidates;  // per id, in preference order
  const std::set<std::string> removed;
  const UnityVersion unity;
  std::uint64_t steps = 0;
  std::set<std::string> visited;  // selection signatures of every step so far

  struct Cache;  // parsed versions and ranges, filled as the search needs them
  std::unique_ptr<Cache> cache;
};

struct ResolutionOutcome {
  bool solved = false;  // false: no solution, the reason is the context's failure message
  std::map<std::string, Candidate> selection;
};

// Errors: "resolution_size", "resolution_limit".
Result<ResolutionOutcome> dependency_graph_walk(ResolutionContext& context,
                                                const std::map<std::string, std::string>& dependencies,
                                                std::map<std::string, Candidate> selection = {});

// Highest version first; equal versions keep their order.
void candidate_list_sort(std::vector<Candidate>& list);

}  // namespace quenlow
