/*
 * Accepts a folder as a Unity workspace when it has an Assets directory and its ProjectVersion.txt
 * holds a version line that the parser takes, and otherwise returns the first failure met.
 */
#include "vault/unity_workspace.hpp"

#include <sys/stat.h>

#include "platform/fs.hpp"
#include "projects/unity_version.hpp"

namespace quenlow {

Result<void> vault_unity_workspace_require(const std::filesystem::path& folder) {
  struct stat st{};
  // A missing path and a plain file named Assets are refused alike; stat follows links, so a link
  // to a directory passes.
  if (::stat((folder / "Assets").c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(error_new("invalid_project", "The selected folder has no Assets directory."));
  std::string text = TRY(file_read_limited(
      folder / "ProjectSettings" / "ProjectVersion.txt", 8192,
      [] { return error_new("invalid_project", "ProjectVersion.txt is too large to be a Unity version file."); },
      "read Unity version"));
  std::string_view rest(text);
  constexpr std::string_view key = "m_EditorVersion: ";
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    // The extra 1 drops the newline. A last line without one would overshoot: with "ab" left,
    // min(2, 3) removes 2 and the loop ends.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (line.starts_with(key) && unity_version_parse(line.substr(key.size()))) return ok();
  }
  return std::unexpected(error_new("invalid_project", "ProjectVersion.txt does not contain a supported Unity version."));
}

}  // namespace quenlow
