// Moves that never replace, removal of whole trees without following links,
// and folder flushes: the file-system steps of changes inside a workspace.
#pragma once

#include <filesystem>
#include <system_error>

namespace quenlow {

// Renames `from` to `to` in one step. Fails with EEXIST when anything stands
// at `to`; never replaces it, never copies across file systems (EXDEV).
std::error_code path_rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the entry at `path`: a real folder with everything below it,
// anything else (a link, a FIFO, a socket) as the entry itself. Links are never
// followed and nothing is opened but folders. A missing entry is no error.
std::error_code path_tree_remove(const std::filesystem::path& path);

// Flushes a folder's entries to disk, so renames inside it survive a power
// cut. File systems that cannot flush a folder (EINVAL) count as done.
std::error_code folder_sync(const std::filesystem::path& folder);

}  // namespace quenlow
