#include "inbox/incoming_launch.hpp"

#include "core/json/json.hpp"
#include "inbox/inbox.hpp"

namespace quenlow {

// Runs the intake and turns its outcome into at most one event. After a failure only the error is
// sent, even if earlier arguments were already taken.
void incoming_launch_receive(Store& store, const std::vector<std::string>& arguments,
                             const std::filesystem::path& working_directory, LaunchKind kind,
                             const IncomingEventSink& emit) {
  auto taken = incoming_receive(store, arguments, working_directory);
  if (!taken)
    emit("quenlow:incoming-error", json::to_json_compact(taken.error().message));
  else if (kind == LaunchKind::second && *taken > 0)
    emit("quenlow:incoming", "null");
}

}  // namespace quenlow
