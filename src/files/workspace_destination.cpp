/*
 * Turns a user's destination text into an absolute path under a canonical parent, and makes the
 * staging folder in which a workspace is built before it is moved into place. The resolver checks
 * the text first and creates the parent only afterwards, so a refused text leaves no folders
 * behind. A StagingFolder owns its folder through path_: an empty path means that there is nothing
 * to remove.
 */
#include "files/workspace_destination.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "core/text.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "platform/fs_tree.hpp"
#include "platform/runtime_lease.hpp"

namespace quenlow {

Result<std::filesystem::path> workspace_destination_resolve(std::string_view destination,
                                                            const std::optional<std::filesystem::path>& source) {
  TRYV(path_text_check(destination));
  std::filesystem::path path(destination);
  if (!path_is_absolute(path)) return std::unexpected(error_new("destination_path", "Choose an absolute destination path."));
  auto name = path_final_component(destination);
  if (!name || !utf8_is_valid(*name))
    return std::unexpected(error_new("destination_name", "Choose a named destination folder."));
  // relative_path_sanitize splits at a backslash and would accept "a\b" as two names, so it is
  // refused before that call.
  if (name->find('\\') != std::string::npos)
    return std::unexpected(error_new("unsafe_path", "Unsafe path component in " + *name));
  TRYV(relative_path_sanitize(*name));
  // "/x/new/" has no file name and "/x/new/." ends in "."; both are cut back to "/x/new" before
  // the parent is taken.
  std::filesystem::path trimmed = path;
  while (!trimmed.has_filename() || trimmed.filename() == ".") trimmed = trimmed.parent_path();
  std::filesystem::path parent = trimmed.parent_path();
  if (parent.empty() || parent == trimmed)
    return std::unexpected(error_new("destination_path", "Choose a destination inside a folder."));

  std::error_code ec;
  // The canonical form can only be found for a folder that exists.
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(error_from_io("create destination parent", parent, ec));
  std::filesystem::path resolved = TRY(path_canonical(parent, "locate destination parent")) / *name;
  // Tested on the resolved path, after symbolic links in the parent have been followed.
  if (source && path_within(resolved, *source))
    return std::unexpected(error_new("destination_nested", "Choose a destination outside the original workspace."));
  struct stat st{};
  if (::stat(resolved.c_str(), &st) == 0)
    return std::unexpected(error_new("destination_exists", "That destination already exists. Choose a new folder name."));
  return resolved;
}

Result<StagingFolder> StagingFolder::create(const std::filesystem::path& parent, std::string_view prefix,
                                            std::string_view action) {
  // What killed runs left here goes first; then this folder is noted before
  // it exists, so the sweep after a kill finds it.
  (void)temp_leftovers_sweep(parent);
  runtime_place_note(parent);
  for (int attempt = 0; attempt < 65536; ++attempt) {
    std::string name = TRY(temp_name_draw(prefix));
    std::filesystem::path candidate = parent / name;
    // It becomes the workspace folder: the user's umask decides its mode.
    if (::mkdir(candidate.c_str(), 0777) == 0) return StagingFolder(candidate);
    // A name already in use leads to another draw; a different error ends the search at once.
    if (errno != EEXIST) return std::unexpected(error_from_io(action, parent, errno));
  }
  return std::unexpected(error_from_io_text(action, parent, "too many temporary folders exist"));
}

StagingFolder::~StagingFolder() {
  // A destructor cannot report a failed removal, so the result is dropped.
  if (!path_.empty()) path_tree_remove(path_);
}

}  // namespace quenlow
