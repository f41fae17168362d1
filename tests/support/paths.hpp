// Temporary folders and fixture locations for tests.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// Skips the test when the public tables are not on this machine; fails it when
// their folder is there but `path` is not, so a lost table cannot pass as a skip.
#define QUENLOW_NEED_FIXTURE(file)                                                          \
  do {                                                                                      \
    const std::filesystem::path quenlow_fixture_ = (file);                                  \
    if (std::filesystem::exists(quenlow_fixture_)) break;                                   \
    if (std::filesystem::is_directory(::quenlow::test::fixtures_dir()))                     \
      FAIL() << "public fixture missing: " << quenlow_fixture_;                             \
    GTEST_SKIP() << "no public fixtures at " << ::quenlow::test::fixtures_dir();            \
  } while (false)
std::filesystem::path test_tool(const std::string& name);  // built helper programs
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& contents);
unsigned mode_of(const std::filesystem::path& path);  // permission bits, links not followed
std::vector<std::string> names_in(const std::filesystem::path& folder);  // sorted

// Whether `text` has the form of `shape`, character by character: '#' stands
// for a decimal digit, '?' for a lowercase hexadecimal one, anything else for
// itself. Names the app generates (dates, ids) are checked this way.
bool text_fits(std::string_view text, std::string_view shape);
inline constexpr std::string_view kUuidShape = "????????-????-????-????-????????????";

// Sets the process umask for a scope.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t old_;
};

}  // namespace quenlow::test
