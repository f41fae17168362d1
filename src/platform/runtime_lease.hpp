// Every process that works on a data directory holds a lease there for its
// whole life: <data>/runtimes/<id>.lock, locked with flock until the process
// ends, beside <data>/runtimes/<id>.places, the folders where it makes
// temporaries. Temporary files and folders carry the id of the runtime that
// made them, and operation records the id of the runtime that runs them, so a
// second process on the same data directory can tell a leftover of a killed
// runtime (its lock can be taken) from work still in progress.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quenlow {

inline constexpr std::size_t kRuntimeIdLength = 12;

// This process's id: 12 lower-case hex digits, drawn once. A forked child
// draws its own and, if its parent held a lease, takes one of its own in the
// same data directory.
std::string runtime_id();
bool runtime_id_is_valid(std::string_view text);

// Takes this process's lease in `data_dir` (creating the folders). Later
// calls do nothing; a process leases one data directory.
Result<void> runtime_lease_take(const std::filesystem::path& data_dir);

// Notes a folder in which this runtime may leave temporaries, so that the
// sweep after its death knows where to look. Each folder is noted once.
void runtime_place_note(const std::filesystem::path& folder);

// Removes this process's lease files as it ends cleanly (also run at exit),
// unless temporaries of its own are left in a place it noted; those are then
// swept after it as after a kill.
void runtime_lease_release();

enum class RuntimeLiveness {
  live,     // its lock is held (or it is this process)
  gone,     // its lease exists and nobody holds it
  unknown,  // no lease of that id here, or no lease held by this process
};
RuntimeLiveness runtime_liveness(std::string_view id);

// Removes what runtimes that are gone left behind: in every folder their
// lease noted, and in `extra_places`, the temporaries named with their id;
// then their leases, once every place was swept. Answers how many entries
// were removed.
std::size_t runtime_leftovers_sweep(const std::vector<std::filesystem::path>& extra_places = {});

}  // namespace quenlow
