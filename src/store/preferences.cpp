/*
 * Supplies the default project and backup folders and decides whether a Preferences value may be
 * saved. The defaults are built from a known folder, while the check reads only the value it is
 * given: update feeds, appearance, folders, language, compression, then editor arguments.
 */
#include "store/preferences.hpp"

#include "core/text.hpp"
#include "platform/fs.hpp"
#include "platform/known_folders.hpp"
#include "records/editor_arguments.hpp"

namespace quenlow {

static std::filesystem::path application_folder() {
  auto base = known_folder_documents();
  if (!base) base = known_folder_home();
  // With neither folder known the defaults become relative, such as "Quenlow/Projects", which
  // folder_valid refuses, so saving needs a folder chosen by the user.
  std::filesystem::path folder = base ? *base : std::filesystem::path();
  return folder / "Quenlow";
}

std::string preferences_default_project_directory() { return path_display(application_folder() / "Projects"); }
std::string preferences_default_backup_directory() { return path_display(application_folder() / "Backups"); }

static bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

static bool accent_valid(const std::string& accent) {
  // Empty is the default value and passes. Otherwise "#1a2B3c" passes, while "#abc" fails on its
  // length.
  if (accent.empty()) return true;
  if (accent.size() != 7 || accent[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i)
    if (!is_hex_digit(accent[i])) return false;
  return true;
}

static bool folder_valid(const std::string& folder) {
  if (unicode_trim(folder).empty()) return false;
  // System calls end a path at the first NUL, so the folder used would differ from the text
  // stored.
  if (folder.find('\0') != std::string::npos) return false;
  return path_is_absolute(std::filesystem::path(folder));
}

Result<void> preferences_check(const Preferences& p) {
  TRYV(update_feeds_validate(p.updates));
  // cornerRadius is unsigned, so only the upper bound needs a test.
  if (!accent_valid(p.accentColor) || p.cornerRadius > 24)
    return std::unexpected(error_new("appearance", "Choose a valid accent color and card corners between 0 and 24 pixels."));
  if (!folder_valid(p.projectDirectory) || !folder_valid(p.backupDirectory))
    return std::unexpected(error_new("invalid_directory", "Choose absolute folders for new workspaces and your vault."));
  if (p.language != "en") return std::unexpected(error_new("language", "The selected language is not available."));
  const std::string& c = p.backupCompression;
  if (c != "none" && c != "fast" && c != "balanced" && c != "small")
    return std::unexpected(error_new("compression", "Choose a supported archive compression setting."));
  TRYV(editor_arguments_check(p.defaultEditorArguments));
  return {};
}

}  // namespace quenlow
