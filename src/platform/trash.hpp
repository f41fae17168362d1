// The desktop trash (freedesktop.org Trash specification): a folder is moved
// into a trash on its own file system with a ".trashinfo" record, so the
// file manager can restore it. Nothing is ever copied or deleted.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "core/error.hpp"

namespace quenlow {

struct TrashPlacement {
  std::filesystem::path trash;  // the trash folder (holding "files" and "info")
  std::filesystem::path entry;  // where the folder now is, in "files"
  std::filesystem::path info;   // its ".trashinfo" record, in "info"
};

// The home trash ($XDG_DATA_HOME/Trash) when the folder lies on its file
// system, else the top directory's ".Trash/$uid" (".Trash" must be a real,
// sticky folder) or ".Trash-$uid". The record is created exclusively and
// flushed before the one rename that never replaces anything; a failed
// rename removes the record again. Errors: "trash" with a description.
Result<TrashPlacement> trash_folder_move(const std::filesystem::path& folder);

// The top directory of the file system holding `folder` (its mount point).
std::optional<std::filesystem::path> trash_topdir_find(const std::filesystem::path& folder);
// Tests put their own top directory in place of the mount point, so the
// real one (say "/") is never written; an empty function restores it.
using TrashTopdirFinder = std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;
void trash_topdir_finder_set(TrashTopdirFinder finder);

// "Path=" value: bytes outside A-Z a-z 0-9 - _ . ~ / as %XX.
std::string trash_path_encode(std::string_view path);

}  // namespace quenlow
