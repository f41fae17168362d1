/*
 * Searches depth-first for one version per needed package. dependency_graph_walk turns the
 * caller's selection into a map of pointers and passes it to Walk::step, which derives the
 * requirements of that selection, gives up on a contradiction, and otherwise calls itself with the
 * viable candidates of one still unselected package. The step count, visited signatures, latest
 * failure message and parsed versions sit in the ResolutionContext and are shared by all branches.
 * Views and pointers into the candidate lists and the dependency map are held throughout, so both
 * must stay in place during a walk.
 */
#include "resolver/graph_walk.hpp"

#include <algorithm>
#include <unordered_map>

#include "catalog/listing.hpp"
#include "core/semver/semver.hpp"
#include "resolver/requirements.hpp"

namespace quenlow {

// Entry i describes candidate i of the same id, so the two are indexed together. A version that
// does not parse stays as nullopt.
struct ResolutionContext::Cache {
  struct Entry {
    std::optional<semver::Version> version;
    bool unity_ok = false;
  };
  // Per candidate list, its parsed versions and Unity support, in list order.
  std::unordered_map<std::string, std::vector<Entry>> lists;
  // Candidates that are not in a list (a selection handed in by the caller).
  std::unordered_map<const Candidate*, std::optional<semver::Version>> loose;
};

ResolutionContext::ResolutionContext(CandidateLists lists, std::set<std::string> removed_ids,
                                     UnityVersion unity_version)
    : candidates(std::move(lists)), removed(std::move(removed_ids)), unity(unity_version),
      cache(std::make_unique<Cache>()) {}

// Sits here because unique_ptr needs the complete Cache to delete it, and the header only declares
// that type.
ResolutionContext::~ResolutionContext() = default;

namespace {

// Parses an id's list on first use and returns null for an id without a list. The pointer survives
// later insertions, since unordered_map does not move its elements when it rehashes.
const std::vector<ResolutionContext::Cache::Entry>* list_of(ResolutionContext& context, const std::string& id) {
  auto found = context.cache->lists.find(id);
  if (found != context.cache->lists.end()) return &found->second;
  auto list = context.candidates.find(id);
  if (list == context.candidates.end()) return nullptr;
  std::vector<ResolutionContext::Cache::Entry> entries;
  entries.reserve(list->second.size());
  for (const Candidate& candidate : list->second) {
    auto version = semver::version_parse(candidate.manifest.version);
    entries.push_back({version ? std::optional(std::move(*version)) : std::nullopt,
                       package_unity_supports(candidate.manifest, context.unity)});
  }
  return &context.cache->lists.emplace(id, std::move(entries)).first->second;
}

using RangeList = std::vector<const semver::Range*>;

bool satisfies_all(const std::optional<semver::Version>& version, const RangeList& ranges) {
  if (!version) return false;
  for (const semver::Range* range : ranges) {
    if (!semver::range_satisfies(*range, *version)) return false;
  }
  return true;
}

const std::optional<semver::Version>& version_of(ResolutionContext& context, const std::string& id,
                                                 const Candidate* candidate) {
  if (auto list = context.candidates.find(id); list != context.candidates.end()) {
    const auto& items = list->second;
    // The address tells whether the candidate belongs to the list, and its offset from data() is
    // then the index of the parsed entry.
    if (!items.empty() && candidate >= items.data() && candidate < items.data() + items.size()) {
      return (*list_of(context, id))[static_cast<std::size_t>(candidate - items.data())].version;
    }
  }
  auto it = context.cache->loose.find(candidate);
  if (it == context.cache->loose.end()) {
    auto parsed = semver::version_parse(candidate->manifest.version);
    it = context.cache->loose.emplace(candidate, parsed ? std::optional(std::move(*parsed)) : std::nullopt).first;
  }
  return it->second;
}

// The requirement map in a form that allocates little: ids and ranges are views into the
// dependency map and the candidate lists, reasons are made only for messages.
struct Need {
  std::string_view range;
  const Candidate* by = nullptr;  // null: the workspace's own dependency
};
using Needs = std::map<std::string_view, std::vector<Need>>;

std::string reason_of(const Need& need) {
  if (need.by == nullptr) return "Workspace dependency";
  return "Required by " + need.by->manifest.name + " " + need.by->manifest.version;
}

std::string needs_text(const std::vector<Need>& needs) {
  std::string out;
  for (std::size_t i = 0; i < needs.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::string(needs[i].range) + " (" + reason_of(needs[i]) + ")";
  }
  return out;
}

using ViewSelection = std::map<std::string_view, const Candidate*>;

struct Walk {
  ResolutionContext& context;
  const std::map<std::string, std::string>& dependencies;
  std::map<std::string_view, std::optional<semver::Range>> range_cache;

  // Fills out with pointers into range_cache, whose map nodes stay put as more ranges are added.
  // On the first range that does not parse it returns false and leaves out incomplete, so callers
  // must test the result before reading it.
  bool ranges_of(const std::vector<Need>& needs, RangeList& out) {
    out.clear();
    for (const auto& need : needs) {
      auto it = range_cache.find(need.range);
      if (it == range_cache.end()) {
        auto parsed = semver::range_parse(need.range);
        it = range_cache.emplace(need.range, parsed ? std::optional(std::move(*parsed)) : std::nullopt).first;
      }
      if (!it->second) return false;
      out.push_back(&*it->second);
    }
    return true;
  }

  // Result: a solution (true), no solution (false) or an error; the solution is left in `found`.
  Result<bool> step(ViewSelection selection, ViewSelection& found) {
    context.steps += 1;
    std::string signature;
    bool first = true;
    for (const auto& [id, candidate] : selection) {
      if (!first) signature += '|';
      first = false;
      signature += id;
      signature += '@';
      signature += candidate->manifest.version;
    }
    if (!context.visited.insert(std::move(signature)).second) {
      context.failure_message = "The package replacement rules form a cycle.";
      return false;
    }
    if (selection.size() > kResolutionSizeMax) {
      return std::unexpected(error_new("resolution_size", "This project exceeds the 1,000 package resolution limit."));
    }
    // An error ends the whole search, while false only sends the caller to its next candidate.
    // Step 50,000 still runs and step 50,001 does not.
    if (context.steps > kResolutionStepsMax) {
      return std::unexpected(error_new(
          "resolution_limit", "This dependency graph exceeded the review limit. Try a smaller set of changes."));
    }
    // Collected from the whole selection before any requirement is built, so a replacement counts
    // whatever the order of the ids.
    std::set<std::string_view> replaced;
    for (const auto& [id, candidate] : selection) {
      for (const auto& legacy : candidate->manifest.legacyPackages) replaced.insert(legacy);
    }
    Needs needs;
    for (const auto& [id, range] : dependencies) {
      if (!replaced.contains(id)) needs[id].push_back({range, nullptr});
    }
    for (const auto& [id, candidate] : selection) {
      if (replaced.contains(candidate->manifest.name)) continue;
      for (const auto& [dependency, range] : candidate->manifest.vpmDependencies) {
        needs[dependency].push_back({range, candidate});
      }
    }
    for (const auto& id : replaced) selection.erase(id);

    RangeList ranges;
    for (const auto& [id, list] : needs) {
      // The workspace's own wish for a replaced id was dropped above, so a replaced id found here
      // is still required by a package. A removed id can also come from the workspace itself.
      if (context.removed.contains(std::string(id)) || replaced.contains(id)) {
        std::string reasons;
        for (std::size_t i = 0; i < list.size(); ++i) {
          if (i > 0) reasons += " and ";
          reasons += reason_of(list[i]);
        }
        context.failure_message = std::string(id) + " cannot be removed because " + reasons + ".";
        return false;
      }
      auto selected = selection.find(id);
      // The order matters: ranges_of must refill the shared ranges before satisfies_all reads
      // them.
      if (selected != selection.end() &&
          !(ranges_of(list, ranges) && satisfies_all(version_of(context, std::string(id), selected->second), ranges))) {
        context.failure_message = std::string(id) + " has incompatible requirements: " + needs_text(list) + ".";
        return false;
      }
    }

    // The unselected required package with the fewest viable candidates; ties to the first id.
    const std::string_view* chosen = nullptr;
    std::size_t fewest = 0;
    for (const auto& [id, list] : needs) {
      if (selection.contains(id)) continue;
      std::size_t count = 0;
      const auto* entries = list_of(context, std::string(id));
      if (entries != nullptr && ranges_of(list, ranges)) {
        // With fewest at 2, counting stops at the second match, as a tie leaves the earlier id
        // chosen.
        for (const auto& entry : *entries) {
          if (chosen != nullptr && count >= fewest) break;  // cannot win the choice any more
          if (entry.unity_ok && satisfies_all(entry.version, ranges)) ++count;
        }
      }
      if (chosen == nullptr || count < fewest) {
        chosen = &id;
        fewest = count;
        if (count == 0) break;
      }
    }
    if (chosen == nullptr) {
      found = std::move(selection);
      return true;
    }
    const std::string id(*chosen);
    const auto& list = needs.at(*chosen);
    const auto* entries = list_of(context, id);
    std::vector<const Candidate*> viable;
    if (entries != nullptr && ranges_of(list, ranges)) {
      const auto& candidates = context.candidates.at(id);
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        if ((*entries)[i].unity_ok && satisfies_all((*entries)[i].version, ranges)) viable.push_back(&candidates[i]);
      }
    }
    if (viable.empty()) {
      context.failure_message = "No compatible version of " + id + " satisfies " + needs_text(list) + " for Unity " +
                                unity_version_text(context.unity) + ". Check enabled sources and editor compatibility.";
      return false;
    }
    // List order is preference order, so the first solution reached is kept and later candidates
    // are not tried.
    for (const Candidate* candidate : viable) {
      ViewSelection next = selection;
      // The key must be a view into the context's map: id dies with this call, while the selection
      // may be moved into found and outlive it.
      next[context.candidates.find(id)->first] = candidate;
      auto outcome = step(std::move(next), found);
      if (!outcome || *outcome) return outcome;
    }
    return false;
  }
};

}  // namespace

Result<ResolutionOutcome> dependency_graph_walk(ResolutionContext& context,
                                                const std::map<std::string, std::string>& dependencies,
                                                std::map<std::string, Candidate> selection) {
  ViewSelection start;
  // These keys and pointers refer to the by-value parameter, which lives until the result has been
  // copied out below.
  for (const auto& [id, candidate] : selection) start[id] = &candidate;
  ViewSelection found;
  Walk walk{context, dependencies};
  auto solved = walk.step(std::move(start), found);
  if (!solved) return std::unexpected(std::move(solved.error()));
  ResolutionOutcome outcome;
  outcome.solved = *solved;
  if (outcome.solved) {
    for (const auto& [id, candidate] : found) outcome.selection.emplace(std::string(id), *candidate);
  }
  return outcome;
}

// Sorts pairs of version and index, so each version is parsed once and not in every comparison.
// Each index occurs once, so no candidate is moved from twice. A version that does not parse sorts
// as a default Version.
void candidate_list_sort(std::vector<Candidate>& list) {
  std::vector<std::pair<semver::Version, std::size_t>> keys;
  keys.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto version = semver::version_parse(list[i].manifest.version);
    keys.emplace_back(version ? std::move(*version) : semver::Version{}, i);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    return semver::version_compare(a.first, b.first) > 0;
  });
  std::vector<Candidate> sorted;
  sorted.reserve(list.size());
  for (const auto& [version, index] : keys) sorted.push_back(std::move(list[index]));
  list = std::move(sorted);
}

}  // namespace quenlow
