/*
 * Checks which parts of a workspace folder feed its fingerprint, and how the computation fails on
 * folders it cannot read. Each test builds a real tree in a temporary folder and computes the
 * fingerprint from disk again after a change, so the result has to follow the file contents.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "resolver/workspace_fingerprint.hpp"
#include "support/paths.hpp"

namespace quenlow {
namespace {

namespace fs = std::filesystem;

// A failed computation is recorded without stopping the test and gives "", which the 64-character
// check then also rejects.
std::string print(const fs::path& dir) {
  auto fingerprint = workspace_fingerprint_compute(dir);
  EXPECT_TRUE(fingerprint.has_value()) << fingerprint.error().message;
  return fingerprint.value_or("");
}

TEST(WorkspaceFingerprint, FollowsManifestsAndPackageJsonOnly) {
  test::TempDir dir;
  const std::string empty = print(dir.path());
  EXPECT_EQ(empty.size(), 64u);
  test::write_file(dir / "Packages/vpm-manifest.json", "{}");
  test::write_file(dir / "ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  test::write_file(dir / "Packages/com.a/package.json", R"({"name":"com.a"})");
  test::write_file(dir / "Packages/com.a/Runtime/code.cs", "class A {}");
  // The folder is already there when the base is taken, so the last change below adds only its
  // package.json.
  fs::create_directories(dir / "Packages/com.nojson");
  const std::string base = print(dir.path());
  EXPECT_NE(base, empty);

  // Changes outside the package manifests leave it alone.
  test::write_file(dir / "Packages/com.a/Runtime/code.cs", "class B {}");
  test::write_file(dir / "Assets/scene.unity", "x");
  EXPECT_EQ(print(dir.path()), base);

  struct Change {
    const char* file;
    const char* bytes;
  } changes[] = {
      {"Packages/com.a/package.json", R"({"name":"com.b"})"},
      {"Packages/vpm-manifest.json", "{ }"},
      {"Packages/manifest.json", "{}"},
      {"ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f2\n"},
      {"Packages/com.nojson/package.json", "{}"},
  };
  // Changes pile up in one folder, so each result is compared with the one before it, not with the
  // base. Going from "{}" to "{ }" shows that the bytes count, not the parsed JSON.
  std::string previous = base;
  for (const auto& change : changes) {
    SCOPED_TRACE(change.file);
    test::write_file(dir / change.file, change.bytes);
    std::string now = print(dir.path());
    EXPECT_NE(now, previous);
    previous = now;
  }
}

TEST(WorkspaceFingerprint, UnreadableShapesFail) {
  test::TempDir file_packages;
  test::write_file(file_packages / "Packages", "not a folder");
  auto a = workspace_fingerprint_compute(file_packages.path());
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().code, "filesystem");
  EXPECT_NE(a.error().message.find("Could not inspect packages"), std::string::npos);

  test::TempDir folder_manifest;
  // Here Packages is a proper folder, so the failure comes from the manifest and carries the other
  // message.
  fs::create_directories(folder_manifest / "Packages/manifest.json");
  auto b = workspace_fingerprint_compute(folder_manifest.path());
  ASSERT_FALSE(b.has_value());
  EXPECT_NE(b.error().message.find("Could not fingerprint workspace"), std::string::npos);
}

}  // namespace
}  // namespace quenlow
