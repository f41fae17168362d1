/*
 * Checks the icons embedded in the program, then their installation into and removal from a
 * hicolor theme below a temporary home. The PNG header is decoded here by hand, so the sizes are
 * confirmed from the image bytes and not from the size the program states.
 */
#include "platform/app_icon.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>

#include "support/paths.hpp"

namespace quenlow {
namespace {

// Width and height from a PNG's header chunk.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& bytes) {
  // PNG numbers are big-endian: bytes 00 00 01 00 give 256. The cast to uint8_t comes first
  // because char may be signed, and a byte of 0x80 or more would then spread ones over the higher
  // bits.
  auto word = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
  };
  // The 24 bytes are the signature (8), the chunk's length (4), its type (4), the width (4) and
  // the height (4). The length test must stay first, as word does not check its index. Anything
  // else gives {0, 0}, which matches no real icon size.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) return {0, 0};
  return {word(16), word(20)};
}

TEST(AppIcon, EmbeddedImagesAreTheNamedSizesAndTheSvg) {
  std::vector<int> sizes;
  for (const auto& image : app_icon_images()) {
    sizes.push_back(image.size);
    const std::string bytes(reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size());
    // Size 0 marks the scalable image, which has no pixel size to compare.
    if (image.size == 0) {
      EXPECT_NE(bytes.find("<svg"), std::string::npos);
    } else {
      const auto [width, height] = png_size(bytes);
      EXPECT_EQ(width, std::uint32_t(image.size));
      EXPECT_EQ(height, std::uint32_t(image.size));
    }
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256, 512, 0}));
}

TEST(AppIcon, InstallsIntoTheHicolorThemeOnceAndRemovesOnlyItsFiles) {
  test::TempDir home;
  ASSERT_TRUE(app_icon_install(home.path()));
  const auto png48 = home / "icons/hicolor/48x48/apps/app.quenlow.companion.png";
  const auto svg = home / "icons/hicolor/scalable/apps/app.quenlow.companion.svg";
  EXPECT_EQ(png_size(test::read_file(png48)), (std::pair<std::uint32_t, std::uint32_t>{48, 48}));
  EXPECT_NE(test::read_file(svg).find("<svg"), std::string::npos);
  EXPECT_EQ(test::mode_of(png48), 0644u);

  // Unchanged files are not written again.
  struct stat before {};
  ASSERT_EQ(::stat(png48.c_str(), &before), 0);
  ASSERT_TRUE(app_icon_install(home.path()));
  struct stat after {};
  ASSERT_EQ(::stat(png48.c_str(), &after), 0);
  // A file replaced by a newly created one would normally show another inode number.
  EXPECT_EQ(before.st_ino, after.st_ino);

  // A damaged copy is put right.
  test::write_file(png48, "not an icon");
  // The damaged file still exists under the right name, so an install that only looked for
  // presence would leave it as it is.
  ASSERT_TRUE(app_icon_install(home.path()));
  EXPECT_EQ(png_size(test::read_file(png48)).first, 48u);

  const auto other = home / "icons/hicolor/48x48/apps/someone.else.png";
  // This foreign icon shares a folder with an installed one, so removal has to go file by file and
  // leave the folder in place.
  test::write_file(other, "theirs");
  ASSERT_TRUE(app_icon_remove(home.path()));
  EXPECT_FALSE(std::filesystem::exists(png48));
  EXPECT_FALSE(std::filesystem::exists(svg));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(app_icon_remove(home.path())) << "removing twice is no failure";
}

TEST(AppIcon, InstallIntoAnUnwritableHomeFailsWithAnError) {
  test::TempDir home;
  // A regular file in place of the folder blocks the install even when the tests run as root, whom
  // permission bits would not stop.
  test::write_file(home / "icons", "a file where the folder should be");
  auto result = app_icon_install(home.path());
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().message.empty());
}

}  // namespace
}  // namespace quenlow
