// The inbox: links and files handed to Quenlow from outside (launch
// arguments, a second launch, incoming_open) wait here as Incoming items in
// the library until the user acts on them or dismisses them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "store/store.hpp"

namespace quenlow {

inline constexpr std::size_t kIncomingLimit = 200;

// Takes each argument in turn: quenlow:/vcc: links become "source" items (or
// "error" items when they cannot be read), recipe and source-list files
// become "recipe"/"sources" items, switches and other files are skipped.
// Answers how many arguments were taken as a link or an accepted file, an
// already present item included. A failure ends the intake; earlier items stay.
Result<std::size_t> incoming_receive(Store& store, const std::vector<std::string>& arguments,
                                     const std::filesystem::path& working_directory);

// Reads one repository link and adds it as a "source" item.
Result<void> incoming_source_add(Store& store, std::string_view link);

// One library update: appends the item unless an item of the same kind with
// equal data exists; "incoming_limit" when 200 items are already there.
Result<void> library_incoming_add(Store& store, std::string_view kind, std::string_view label, const json::Value& data,
                                  std::optional<std::string> error);
// One library update removing every item with this id (none is no error).
Result<void> library_incoming_remove(Store& store, std::string_view id);

// Body of incoming_open: a link (vcc, http, https, quenlow) or one path
// resolved against the process's working directory.
Result<void> incoming_open(Store& store, std::string_view input);
// Body of incoming_dismiss.
Result<void> incoming_dismiss(Store& store, std::string_view id);

}  // namespace quenlow
