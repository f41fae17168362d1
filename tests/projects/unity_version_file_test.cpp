/*
 * Checks how workspace_unity_version_read gets the editor version and the optional revision out of
 * ProjectSettings/ProjectVersion.txt, and how it refuses unsuitable folders and files. Each table
 * case writes one file into a fresh folder and compares the result. The other tests change a
 * folder step by step, so their order matters: each expectation rests on the files left by the
 * steps before it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "editors/unity_version.hpp"
#include "support/app_error.hpp"
#include "support/workspace_fixture.hpp"

using namespace quenlow;
using namespace quenlow::test;

namespace {

struct VersionCase {
  const char* label;
  std::string text;
  std::string version;   // empty: the read fails with the "supported version" message
  const char* revision;  // nullptr: none
};

}  // namespace

TEST(UnityVersionFile, ReadsTheFirstVersionLineAndTheRevision) {
  // The version line is 29 bytes, so 8163 spaces bring the file to exactly 8192, the largest size
  // accepted.
  const std::string pad(8192 - std::string("m_EditorVersion: 2022.3.22f1\n").size(), ' ');
  // Leading zeros are dropped, so 2022.03.022f01 reads as 2022.3.22f1. The revision runs from the
  // first opening parenthesis to a closing one that ends the line: "x (a(b))" gives "a(b)", and
  // "(abc) x" gives none. For both keys the first line decides, so a valid later line does not
  // rescue an unusable earlier one.
  const VersionCase cases[] = {
      {"plain", "m_EditorVersion: 2022.3.22f1\n", "2022.3.22f1", nullptr},
      {"indented, CRLF", "  m_EditorVersion: 2022.03.022f01  \r\nm_EditorVersionWithRevision: 2022.3.22f1 (887be4894c44)\r\n",
       "2022.3.22f1", "887be4894c44"},
      {"exactly 8 KiB", "m_EditorVersion: 2022.3.22f1\n" + pad, "2022.3.22f1", nullptr},
      {"empty revision", "m_EditorVersion: 2021.3.1f1\nm_EditorVersionWithRevision: 2021.3.1f1 ()\n", "2021.3.1f1", ""},
      {"revision with parentheses", "m_EditorVersion: 2021.3.1f1\nm_EditorVersionWithRevision: x (a(b))\n", "2021.3.1f1", "a(b)"},
      {"no parentheses", "m_EditorVersion: 2021.3.1f1\nm_EditorVersionWithRevision: 2021.3.1f1\n", "2021.3.1f1", nullptr},
      {"text after the parenthesis", "m_EditorVersion: 2021.3.1f1\nm_EditorVersionWithRevision: 2021.3.1f1 (abc) x\n",
       "2021.3.1f1", nullptr},
      {"first revision line decides", "m_EditorVersion: 2021.3.1f1\nm_EditorVersionWithRevision: x\nm_EditorVersionWithRevision: x (abc)\n",
       "2021.3.1f1", nullptr},
      {"first version line decides", "m_EditorVersion: 2022.3\nm_EditorVersion: 2022.3.22f1\n", "", nullptr},
      {"revision line only", "m_EditorVersionWithRevision: 2022.3.22f1 (887be4894c44)\n", "", nullptr},
      {"other letter case", "M_EditorVersion: 2022.3.22f1\n", "", nullptr},
      {"empty", "", "", nullptr},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // A project needs an Assets directory; without it the read would fail for that reason,
    // whatever the version file says.
    std::filesystem::create_directories(dir / "Assets");
    write_file(dir / "ProjectSettings/ProjectVersion.txt", c.text);
    auto read = workspace_unity_version_read(dir.path());
    if (c.version.empty()) {
      ASSERT_FALSE(read) << c.label;
      EXPECT_EQ(read.error(), error_new("invalid_project", "ProjectVersion.txt does not contain a supported Unity version.")) << c.label;
      continue;
    }
    ASSERT_TRUE(read) << c.label << ": " << read.error().message;
    EXPECT_EQ(unity_version_text(read->version), c.version) << c.label;
    // Presence and content are checked apart, because "()" yields a revision that is present but
    // empty, while a line without parentheses yields none.
    EXPECT_EQ(read->revision.has_value(), c.revision != nullptr) << c.label;
    if (c.revision && read->revision) {
      EXPECT_EQ(*read->revision, c.revision) << c.label;
    }
  }
}

TEST(UnityVersionFile, RefusesFoldersThatAreNotProjects) {
  TempDir dir;
  const auto file = dir / "ProjectSettings/ProjectVersion.txt";
  write_file(file, "m_EditorVersion: 2022.3.22f1\n");
  const AppError no_assets = error_new("invalid_project", "The selected folder has no Assets directory.");
  EXPECT_EQ(workspace_unity_version_read(dir.path()).error(), no_assets);
  // An entry with the right name is not enough: a regular file called Assets gives the same error
  // as no entry.
  write_file(dir / "Assets", "a file");
  EXPECT_EQ(workspace_unity_version_read(dir.path()).error(), no_assets);
  std::filesystem::remove(dir / "Assets");
  std::filesystem::create_directory(dir / "real-assets");
  // A link to a directory does count as the Assets directory.
  std::filesystem::create_directory_symlink(dir / "real-assets", dir / "Assets");
  EXPECT_TRUE(workspace_unity_version_read(dir.path()));

  // 29 bytes of text and 8164 spaces make 8193, one byte over the limit.
  write_file(file, "m_EditorVersion: 2022.3.22f1\n" + std::string(8193 - 29, ' '));
  EXPECT_APP_ERROR(workspace_unity_version_read(dir.path()), "invalid_project",
                   "ProjectVersion.txt is too large to be a Unity version file.");
  // The byte 0xff never occurs in UTF-8. The file is refused as unreadable, with the system's text
  // for error 84, although its version line would otherwise be valid.
  write_file(file, "m_EditorVersion: 2022.3.22f1 \xff\n");
  EXPECT_APP_ERROR(workspace_unity_version_read(dir.path()), "filesystem",
                   "Could not read Unity version " + file.string() + ": Invalid or incomplete multibyte or wide character (os error 84)");
  std::filesystem::remove(file);
  EXPECT_APP_ERROR(workspace_unity_version_read(dir.path()), "filesystem",
                   "Could not read Unity version " + file.string() + ": No such file or directory (os error 2)");
}

TEST(UnityVersionFile, AFifoNeverBlocks) {
  TempDir dir;
  std::filesystem::create_directories(dir / "Assets");
  std::filesystem::create_directories(dir / "ProjectSettings");
  // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here. The
  // read has to return with an error instead of hanging.
  ASSERT_EQ(::mkfifo((dir / "ProjectSettings/ProjectVersion.txt").c_str(), 0600), 0);
  auto read = workspace_unity_version_read(dir.path());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, "filesystem");
}
