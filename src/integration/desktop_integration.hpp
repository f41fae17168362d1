// Registers Quenlow with the freedesktop desktop, for the current user, as a
// handler of its links and files, and takes that registration away again.
// Every entry we write carries a marker naming us and our executable; files of
// another application are never overwritten or removed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace quenlow {

struct IntegrationChoices {
  bool ownLinks = false;
  bool ownFiles = false;
  bool companionLinks = false;
  bool companionFiles = false;

  bool operator==(const IntegrationChoices&) const = default;

  QUENLOW_JSON(IntegrationChoices, Missing::RequireNonOptional, Unknown::Refuse, ownLinks, ownFiles, companionLinks,
               companionFiles)
};

struct IntegrationAssociation {
  std::string name;
  bool offered = false;
  std::string defaultHandler;  // "Quenlow", "Another app" or "Not chosen"

  QUENLOW_JSON(IntegrationAssociation, Missing::RequireNonOptional, Unknown::Refuse, name, offered, defaultHandler)
};

struct IntegrationStatus {
  bool available = true;
  std::string executable;
  IntegrationChoices choices;
  std::vector<IntegrationAssociation> associations;

  QUENLOW_JSON(IntegrationStatus, Missing::RequireNonOptional, Unknown::Refuse, available, executable, choices,
               associations)
};

struct IntegrationTarget {
  std::string key;          // scheme without "://", or extension with its dot
  std::string progId;       // also the desktop entry's name, without ".desktop"
  std::string description;
  bool link = false;
  bool own = false;
  bool offered = false;
  std::string mimeType;     // x-scheme-handler/... or the file type
};

// The six targets in the order they are written, removed and listed.
std::vector<IntegrationTarget> integration_targets(const IntegrationChoices& choices);

// Where the registration lives. Defaults come from the XDG variables.
struct IntegrationPlaces {
  std::filesystem::path dataHome;                 // $XDG_DATA_HOME
  std::filesystem::path configHome;               // $XDG_CONFIG_HOME
  std::vector<std::filesystem::path> dataDirs;    // $XDG_DATA_DIRS
  std::vector<std::string> desktops;              // $XDG_CURRENT_DESKTOP, lower case
  bool refreshCaches = true;                      // run the desktop's cache tools
};
Result<IntegrationPlaces> integration_places_default();

// The running executable's path, as text.
Result<std::string> integration_executable_locate();

// The Exec line's value: the path quoted and escaped so that it runs exactly
// that file, then the field code (%u for links, %f for files, none for the
// application). Refuses paths with NUL, line ends or double quotes.
Result<std::string> integration_command_build(std::string_view path, std::string_view field_code);
// Reads the program back out of an Exec value written by the builder.
std::optional<std::string> integration_command_program(std::string_view exec);

Result<IntegrationStatus> integration_apply(const IntegrationPlaces& places, const std::string& executable,
                                            const IntegrationChoices& choices);
Result<void> integration_unregister(const IntegrationPlaces& places, const std::string& executable);
// The command-line registration: keeps the registered choices, else the defaults.
Result<void> integration_register(const IntegrationPlaces& places, const std::string& executable);
Result<IntegrationStatus> integration_status_build(const IntegrationPlaces& places, const std::string& executable);

// Opens the desktop's own default-applications settings.
Result<void> default_apps_open();

}  // namespace quenlow
