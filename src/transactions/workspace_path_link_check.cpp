/*
 * Walks from the root down to the target one component at a time and refuses at the first symbolic
 * link it meets.
 */
#include "transactions/workspace_path_link_check.hpp"

#include "platform/fs.hpp"

namespace quenlow {

Result<void> workspace_path_link_check(const std::filesystem::path& root, const std::filesystem::path& relative) {
  // lstat("/ws/") would follow a link at /ws: look at the entry itself.
  std::string root_text = root.native();
  while (root_text.size() > 1 && root_text.back() == '/') root_text.pop_back();
  const std::filesystem::path base(root_text);
  if (auto entry = path_entry_read(base); entry && entry->kind == EntryKind::symlink)
    return std::unexpected(error_new("workspace_symlink", "The workspace folder changed into a symbolic link."));
  std::filesystem::path prefix = base;
  // For "/ws/" and "a/b" the entries read are /ws, /ws/a and /ws/a/b, so a link in the middle is
  // found too.
  for (const auto& component : relative) {
    // A trailing slash yields an empty last component; appending it would put the slash back.
    if (component.empty()) continue;
    prefix /= component;
    auto entry = path_entry_read(prefix);
    if (entry && entry->kind == EntryKind::symlink)
      return std::unexpected(
          error_new("workspace_symlink", "A transaction cannot change a symbolic link: " + path_display(prefix)));
  }
  return {};
}

}  // namespace quenlow
