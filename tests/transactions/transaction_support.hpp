// Helpers of the transaction tests: whole-tree snapshots that never follow
// links or open special files, and workspaces built from a plan.
#pragma once

#include "support/app_error.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/paths.hpp"
#include "support/transaction_plan.hpp"

namespace quenlow::test {

// Every entry below `root` except `skip` (relative, "/" separators): files
// as their bytes, folders as "<dir>", links as "<link>" and their target,
// other entries as "<special>".
inline std::map<std::string, std::string> tree_read(const std::filesystem::path& root, const std::string& skip = ".quenlow") {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  auto it = std::filesystem::recursive_directory_iterator(root, ec);
  for (auto end = std::filesystem::recursive_directory_iterator(); !ec && it != end; it.increment(ec)) {
    std::string relative = it->path().lexically_relative(root).generic_string();
    if (relative == skip) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    if (S_ISDIR(st.st_mode))
      tree[relative] = "<dir>";
    else if (S_ISREG(st.st_mode))
      tree[relative] = read_file(it->path());
    else if (S_ISLNK(st.st_mode))
      tree[relative] = "<link>" + std::filesystem::read_symlink(it->path()).string();
    else
      tree[relative] = "<special>";
  }
  return tree;
}

// The files of a plan's map, with their folders, as tree_read gives them.
inline std::map<std::string, std::string> tree_of(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> tree;
  for (const auto& [path, body] : files) {
    tree[path] = body;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      tree[path.substr(0, slash)] = "<dir>";
  }
  return tree;
}

inline void files_write(const std::filesystem::path& root, const std::map<std::string, std::string>& files) {
  for (const auto& [path, body] : files) write_file(root / path, body);
}

// The part of a tree at `relative` and below, keyed relative to it ("" for itself).
inline std::map<std::string, std::string> subtree(const std::map<std::string, std::string>& tree, const std::string& relative) {
  std::map<std::string, std::string> part;
  for (auto it = tree.lower_bound(relative); it != tree.end(); ++it) {
    if (it->first == relative)
      part[""] = it->second;
    else if (it->first.starts_with(relative + "/"))
      part[it->first.substr(relative.size() + 1)] = it->second;
    else if (it->first > relative + "/")
      break;
  }
  return part;
}

}  // namespace quenlow::test

