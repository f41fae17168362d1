// Checks of a Unity editor executable: where it is, what it is called and
// what its version resource says about it.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace quenlow {

// The editor executable's file name, compared without regard to ASCII case.
// A Hub install keeps it in <version>/Editor/.
inline constexpr std::string_view kEditorExecutableName = "Unity";
// The largest version block read.
inline constexpr uint64_t kVersionBlockLimit = 8388608;

struct EditorInstallation {
  std::string path;  // canonical, invalid UTF-8 replaced
  std::optional<std::string> version;
  std::optional<std::string> revision;
  std::optional<std::string> product;

  bool operator==(const EditorInstallation&) const = default;
  QUENLOW_JSON(EditorInstallation, Missing::RequireNonOptional, Unknown::Ignore, path, version, revision, product)
};

inline std::string editor_installation_serialize(const EditorInstallation& installation) {
  return json::to_json_compact(installation);
}

// The canonical path of an existing file named Unity (links resolved; the
// name is taken from the resolved path).
Result<std::filesystem::path> editor_executable_locate(std::string_view path);

// Product, Unity version and revision from the executable's version resource.
// Without a version there (an ELF editor, for one) the version comes from the
// install layout, <version>/Editor/Unity, and the rest stays null.
Result<EditorInstallation> editor_executable_inspect(std::string_view path);

// The version named by the folder above the executable's own folder
// ("…/2022.3.22f1/Editor/Unity"), in its plain form; nothing when that
// folder's name is not exactly a Unity version.
std::optional<std::string> editor_layout_version(const std::filesystem::path& executable);

struct VersionStrings {
  std::optional<std::string> product_name;
  std::optional<std::string> product_version;
  std::optional<std::string> file_version;
};

// ProductName, ProductVersion and FileVersion of a version block: for each,
// the first non-empty value over 0409/04b0, 0409/04e4 and then the block's
// own translation table in its order.
VersionStrings editor_version_strings(std::span<const uint8_t> block);

struct VersionFromText {
  std::string version;  // unity_version_text form
  std::optional<std::string> revision;
};

// "2022.3.22f1 (887be4894c44)" gives 2022.3.22f1 and 887be4894c44; nothing
// when no white-space separated word is a Unity version.
std::optional<VersionFromText> unity_version_from_text(std::string_view text);

}  // namespace quenlow
