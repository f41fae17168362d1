/*
 * Checks how the home, data, config and user folders follow from environment variables and from a
 * user-dirs.dirs file under the config folder. The EnvScope guards change variables of the whole
 * test process, so an expectation holds only while its guards are alive. Guards may nest: they are
 * destroyed in reverse order, and each puts back the value it found.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/paths.hpp"

namespace quenlow {
namespace {

// Sets (or unsets, with nullopt) a variable for the scope of one test.
class EnvScope {
 public:
  EnvScope(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before setenv or unsetenv runs, because either call may invalidate
    // the pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvScope() {
    // An empty old_ means the variable did not exist, which differs from existing with an empty
    // value, so it is unset rather than set to "".
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(KnownFolders, BaseFoldersFollowXdgRules) {
  EnvScope home("HOME", "/home/creator");
  {
    EnvScope data("XDG_DATA_HOME", "/data/share");
    EnvScope config("XDG_CONFIG_HOME", "/data/config");
    EXPECT_EQ(known_folder_home(), std::filesystem::path("/home/creator"));
    EXPECT_EQ(known_folder_data_home(), std::filesystem::path("/data/share"));
    EXPECT_EQ(known_folder_config_home(), std::filesystem::path("/data/config"));
  }
  // Relative and empty values are ignored.
  for (const char* ignored : {"relative/share", ""}) {
    EnvScope data("XDG_DATA_HOME", ignored);
    EnvScope config("XDG_CONFIG_HOME", ignored);
    EXPECT_EQ(known_folder_data_home(), std::filesystem::path("/home/creator/.local/share"));
    EXPECT_EQ(known_folder_config_home(), std::filesystem::path("/home/creator/.config"));
  }
  // Without a usable HOME the password database names the home folder.
  EnvScope relative_home("HOME", "not/absolute");
  auto fallback = known_folder_home();
  // Whether there is a fallback depends on the account running the test, so only its form is
  // checked.
  if (fallback) {
    EXPECT_TRUE(fallback->is_absolute());
  }
}

TEST(KnownFolders, UserDirsFileNamesDocuments) {
  test::TempDir dir;
  EnvScope home("HOME", dir.path().string());
  EnvScope config("XDG_CONFIG_HOME", (dir / "config").string());
  // No user-dirs.dirs exists yet, so the usual name under home is the answer.
  EXPECT_EQ(known_folder_documents(), dir / "Documents");

  // Documents is assigned twice and the later line wins; its escaped quotes are decoded, so the
  // folder is My "Docs".
  test::write_file(dir / "config" / "user-dirs.dirs",
                   "# written by xdg-user-dirs-update\n"
                   "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                   "XDG_DOCUMENTS_DIR=\"$HOME/Old\"\n"
                   "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n"
                   "XDG_DOWNLOAD_DIR=\"/mnt/downloads\"\n"
                   "XDG_MUSIC_DIR=relative\n");
  EXPECT_EQ(known_folder_documents(), dir / "My \"Docs\"");
  EXPECT_EQ(known_folder_desktop(), dir / "Schreibtisch");
  EXPECT_EQ(known_folder_downloads(), std::filesystem::path("/mnt/downloads"));
  // An unusable value falls back to the usual name under home.
  EXPECT_EQ(known_folder_user_dir("MUSIC", "Music"), dir / "Music");
}

}  // namespace
}  // namespace quenlow
