/*
 * File system helpers for tests: a temporary folder that removes itself, whole-file reading and
 * writing that throw on failure, and small checks on modes, folder listings and generated names.
 */
#include "support/paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quenlow::test {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
  std::string pattern = (parent / "quenlow-test-XXXXXX").string();
  // mkdtemp replaces the X characters in the string's own buffer, so afterwards pattern holds the
  // real folder name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors go into ec because a destructor must not throw.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec); !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a folder only on the next increment, so the added owner bits are in
    // place before it is read. Links are left out because permissions would follow them and change
    // a target outside this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path fixtures_dir() { return QUENLOW_FIXTURES_DIR; }

std::filesystem::path test_tool(const std::string& name) { return std::filesystem::path(QUENLOW_TEST_TOOLS_DIR) / name; }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  // An empty file sets the fail bit on out, but str() still returns an empty string.
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& contents) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // Drops the file type bits: 0100644 becomes 0644.
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder)) names.push_back(item.path().filename().string());
  // Directory iteration has no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

bool text_fits(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    // For example, the shape "##-?" accepts "07-b" but not "07-B".
    const bool fits = shape[i] == '#' ? digit : shape[i] == '?' ? digit || (c >= 'a' && c <= 'f') : c == shape[i];
    if (!fits) return false;
  }
  return true;
}

}  // namespace quenlow::test
