// Temporary folders and fixture locations for tests.
#pragma once

#include <filesystem>
#include <string>

namespace quenlow::test {

// A fresh folder under the system temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::filesystem::path& parent);  // under another folder
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::filesystem::path fixtures_dir();   // ../shared/fixtures
std::filesystem::path test_tool(const std::string& name);  // built helper programs
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& contents);

}  // namespace quenlow::test
