// The user's settings: Preferences and the library page's display choices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "records/update_settings.hpp"

namespace quenlow {

enum class Design { Orbit, Studio, Relay, Mosaic, Focus };
QUENLOW_JSON_ENUM(Design, "Orbit", "Studio", "Relay", "Mosaic", "Focus")
enum class Theme { system, light, dark };
QUENLOW_JSON_ENUM(Theme, "system", "light", "dark")
enum class LibraryView { grid, list };
QUENLOW_JSON_ENUM(LibraryView, "grid", "list")
enum class LibrarySort { recent, name, kind, unity, modified, health };
QUENLOW_JSON_ENUM(LibrarySort, "recent", "name", "kind", "unity", "modified", "health")

struct LibraryDisplay {
  LibraryView view = LibraryView::grid;
  LibrarySort sort = LibrarySort::recent;
  bool pinsFirst = true;
  QUENLOW_JSON(LibraryDisplay, Missing::Default, Unknown::Ignore, view, sort, pinsFirst)
};

// Default folders under the user's Documents folder (else the home folder,
// else relative), looked up anew every time a Preferences value is built.
std::string preferences_default_project_directory();
std::string preferences_default_backup_directory();

struct Preferences {
  LibraryDisplay libraryDisplay;
  Design design = Design::Orbit;
  Theme theme = Theme::system;
  bool reduceMotion = false;
  bool compact = false;
  std::string accentColor;
  uint8_t cornerRadius = 16;
  std::string language = "en";
  std::string projectDirectory = preferences_default_project_directory();
  std::string backupDirectory = preferences_default_backup_directory();
  json::StringList defaultEditorArguments;
  bool allowPrerelease = false;
  std::string backupCompression = "fast";
  bool backupExcludePackages = false;
  bool backupExcludeGit = true;
  bool backupExcludeGenerated = true;
  UpdateSettings updates;
  QUENLOW_JSON(Preferences, Missing::Default, Unknown::Ignore, libraryDisplay, design, theme, reduceMotion, compact,
               accentColor, cornerRadius, language, projectDirectory, backupDirectory, defaultEditorArguments,
               allowPrerelease, backupCompression, backupExcludePackages, backupExcludeGit, backupExcludeGenerated, updates)
};

inline Preferences preferences_default() { return Preferences{}; }

// The save checks, in order; the first failure decides.
Result<void> preferences_check(const Preferences& preferences);

}  // namespace quenlow
