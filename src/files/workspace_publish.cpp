#include "files/workspace_publish.hpp"

#include "platform/fs_tree.hpp"

namespace quenlow {

Result<void> workspace_publish(const std::filesystem::path& prepared, const std::filesystem::path& destination) {
  if (prepared.native().find('\0') != std::string::npos || destination.native().find('\0') != std::string::npos)
    return std::unexpected(error_new("path_encoding", "A file path contains a null character."));
  if (std::error_code ec = path_rename_noreplace(prepared, destination))
    return std::unexpected(error_from_io("publish workspace", destination, ec));
  return {};
}

}  // namespace quenlow
