// The application icon, carried inside the program: the window sets it from
// these bytes, and the desktop integration installs it into the user's
// hicolor icon theme under the application id.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "core/error.hpp"

namespace quenlow {

inline constexpr std::string_view kAppIconName = "app.quenlow.companion";

struct AppIconImage {
  int size;  // pixels square; 0 for the scalable SVG
  std::span<const unsigned char> bytes;
};

// Every image, the PNGs from the smallest size up, the SVG last.
std::span<const AppIconImage> app_icon_images();

// <data_home>/icons/hicolor/<N>x<N>/apps/<name>.png, or scalable/apps/<name>.svg.
std::filesystem::path app_icon_path(const std::filesystem::path& data_home, const AppIconImage& image);

// Writes every image into the theme below `data_home` ($XDG_DATA_HOME), each
// file replaced atomically; files already holding the same bytes stay as they are.
Result<void> app_icon_install(const std::filesystem::path& data_home);

// Removes the files app_icon_install writes; missing ones are no failure.
Result<void> app_icon_remove(const std::filesystem::path& data_home);

}  // namespace quenlow
