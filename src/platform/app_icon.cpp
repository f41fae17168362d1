/*
 * Installs the embedded icon images into a hicolor theme folder and removes them again. Both
 * directions walk the same image list and get each file's place from app_icon_path, so removal
 * finds what installation wrote as long as the name and the sizes stay the same.
 */
#include "platform/app_icon.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/atomic_write.hpp"

namespace quenlow {
namespace {

// The view borrows the image's bytes and copies nothing.
std::string_view text_of(const AppIconImage& image) {
  return {reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size()};
}

// A file that is missing or cannot be opened counts as different, so the installer tries to write
// it.
bool holds(const std::filesystem::path& path, std::string_view bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string current((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return current == bytes;
}

}  // namespace

// Size 48 gives 48x48/apps/app.quenlow.companion.png below the theme folder.
std::filesystem::path app_icon_path(const std::filesystem::path& data_home, const AppIconImage& image) {
  const auto theme = data_home / "icons" / "hicolor";
  const std::string name(kAppIconName);
  if (image.size == 0) return theme / "scalable" / "apps" / (name + ".svg");
  const auto folder = std::to_string(image.size) + "x" + std::to_string(image.size);
  return theme / folder / "apps" / (name + ".png");
}

// Stops at the first failed write and keeps the icons already written; a later run skips those by
// their contents.
Result<void> app_icon_install(const std::filesystem::path& data_home) {
  for (const auto& image : app_icon_images()) {
    const auto path = app_icon_path(data_home, image);
    if (holds(path, text_of(image))) continue;
    auto written = file_write_atomic(path, text_of(image));
    if (!written) return written;
    // An icon is no secret: the desktop's other readers may open it.
    std::error_code ignored;
    // Sets mode 0644, since a strict umask or the replaced file's mode could keep others out. A
    // failure is ignored because the icon itself is already in place.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                                 ignored);
  }
  return ok();
}

// Deletes the files and leaves their folders standing. The first real error ends the loop with the
// later images untouched.
Result<void> app_icon_remove(const std::filesystem::path& data_home) {
  for (const auto& image : app_icon_images()) {
    const auto path = app_icon_path(data_home, image);
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error && error != std::errc::no_such_file_or_directory) return std::unexpected(error_from_io("remove", path, error));
  }
  return ok();
}

}  // namespace quenlow
