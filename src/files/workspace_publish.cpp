/*
 * Refuses paths holding a null character, at which a system call would cut them short, then leaves
 * the whole move to one rename.
 */
#include "files/workspace_publish.hpp"

#include "files/file_helpers.hpp"
#include "platform/fs_tree.hpp"

namespace quenlow {

Result<void> workspace_publish(const std::filesystem::path& prepared, const std::filesystem::path& destination) {
  TRYV(path_text_check(prepared.native()));
  TRYV(path_text_check(destination.native()));
  if (std::error_code ec = path_rename_noreplace(prepared, destination))
    return std::unexpected(error_from_io("publish workspace", destination, ec));
  return {};
}

}  // namespace quenlow
