// Shows a file or folder selected in the user's file manager. Reveals only:
// nothing is ever opened with its own application or run.
#pragma once

#include <filesystem>
#include <functional>

#include "core/error.hpp"

namespace quenlow {

// Asks org.freedesktop.FileManager1 to show the item; when no file manager
// answers, opens the folder that holds it (or the folder itself) with
// xdg-open and answers its failure. Blocks for up to a few seconds: call it
// off the interface thread.
Result<void> reveal_in_file_manager(const std::filesystem::path& path);

// Tests replace the desktop hand-off (nullptr restores it).
void reveal_handler_set(std::function<Result<void>(const std::filesystem::path&)> handler);

}  // namespace quenlow
