// Finding Unity editor installations: the user's folders, the standard Hub
// editor folder and the locations the Unity Hub's own settings files name.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "records/editor_record.hpp"
#include "store/store.hpp"

namespace quenlow {

struct EditorDiscovery {
  std::vector<Editor> found;  // as registered, each id once, in registration order
  std::vector<std::string> warnings;

  QUENLOW_JSON(EditorDiscovery, Missing::RequireNonOptional, Unknown::Ignore, found, warnings)
};

inline std::string editor_discovery_serialize(const EditorDiscovery& discovery) { return json::to_json_compact(discovery); }

inline constexpr std::size_t kEditorRootLimit = 256;
inline constexpr std::size_t kDiscoveryLimit = 2000;      // locations, listing entries, hint texts, members
inline constexpr std::size_t kHubHintDepth = 12;
inline constexpr uint64_t kHubSettingsLimit = 16777216;

// Orders paths by their components: "/" separates, repeated and trailing
// separators and "." components do not count, letter case does.
struct PathOrder {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
bool path_same(std::string_view a, std::string_view b);

// Candidate executable path (as built from its location) to version text.
using FoundMap = std::map<std::string, std::string, PathOrder>;

// Registers every installation found, with the source "discovered". Only more
// than 256 folders and a library that cannot be read after a registration
// end it; every other problem becomes a warning.
Result<EditorDiscovery> editor_installations_discover(Store& store, const std::vector<std::string>& folders);

// Looks at <location>/Editor/Unity, <location>/Unity and the location itself.
void editor_folder_inspect(const std::string& location, FoundMap& found, std::vector<std::string>& warnings);

// The first of the last five names along the path that is a Unity version.
std::optional<std::string> unity_version_from_folder_names(const std::filesystem::path& path);

// The Unity Hub's settings folder: ${XDG_CONFIG_HOME:-$HOME/.config}/UnityHub.
std::vector<std::filesystem::path> hub_hint_folders_list();

struct HubHints {
  std::vector<std::string> paths;  // absolute, de-duplicated, in path order
  std::vector<std::string> warnings;
};
// Reads editors-v2.json, editors.json and secondaryInstallPath.json of each folder.
HubHints hub_hint_files_read(const std::vector<std::filesystem::path>& folders);

// The path texts of one settings file, or the error text.
std::expected<std::vector<std::string>, std::string> hub_hint_parse(std::string_view bytes);
void hub_hint_paths_collect(const json::Value& value, std::size_t depth, std::set<std::string>& texts, bool accepting);

}  // namespace quenlow
