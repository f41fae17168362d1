// The user's standard folders (XDG base and user directories).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quenlow {

// $HOME when absolute, else the password database's home folder.
std::optional<std::filesystem::path> known_folder_home();
// $XDG_DATA_HOME when absolute, else <home>/.local/share.
std::optional<std::filesystem::path> known_folder_data_home();
// $XDG_CONFIG_HOME when absolute, else <home>/.config.
std::optional<std::filesystem::path> known_folder_config_home();
// XDG_<key>_DIR from <config>/user-dirs.dirs, else <home>/<fallback>.
std::optional<std::filesystem::path> known_folder_user_dir(std::string_view key, std::string_view fallback);
std::optional<std::filesystem::path> known_folder_documents();
std::optional<std::filesystem::path> known_folder_desktop();
std::optional<std::filesystem::path> known_folder_downloads();

}  // namespace quenlow
