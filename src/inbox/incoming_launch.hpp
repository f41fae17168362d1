// The intake of a launch's arguments as the desktop hooks run it, with the
// events that tell the page about it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.hpp"

namespace quenlow {

using IncomingEventSink = std::function<void(std::string_view event, std::string_view payload_json)>;

enum class LaunchKind { first, second };

// Runs the intake; a failure is sent as "quenlow:incoming-error" with its
// sentence (a JSON string, no code). A second launch that handed over at
// least one link or file also sends "quenlow:incoming" (null); the first
// launch does not, as the page reads the inbox when it loads.
void incoming_launch_receive(Store& store, const std::vector<std::string>& arguments,
                             const std::filesystem::path& working_directory, LaunchKind kind,
                             const IncomingEventSink& emit);

}  // namespace quenlow
