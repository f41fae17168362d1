#include "transactions/workspace_path_link_check.hpp"

#include "platform/fs.hpp"

namespace quenlow {

Result<void> workspace_path_link_check(const std::filesystem::path& root, const std::filesystem::path& relative) {
  if (auto entry = path_entry_read(root); entry && entry->kind == EntryKind::symlink)
    return std::unexpected(error_new("workspace_symlink", "The workspace folder changed into a symbolic link."));
  std::filesystem::path prefix = root;
  for (const auto& component : relative) {
    prefix /= component;
    auto entry = path_entry_read(prefix);
    if (entry && entry->kind == EntryKind::symlink)
      return std::unexpected(
          error_new_formatted("workspace_symlink", "A transaction cannot change a symbolic link: " + path_display(prefix)));
  }
  return {};
}

}  // namespace quenlow
