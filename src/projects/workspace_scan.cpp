/*
 * Walks folders depth first with an explicit stack: a folder taken off it is either recorded as a
 * Unity project or, when shallow enough, has its subfolders pushed. A set gathers the results,
 * which gives both the order and the removal of duplicates. Apart from the walk, a JSON project
 * list can be read for its paths, which are returned unchecked.
 */
#include "projects/workspace_scan.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "core/text.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "files/metadata_read.hpp"
#include "editors/unity_version.hpp"

namespace quenlow {

namespace {

using Folder = std::pair<std::filesystem::path, int>;

// Pushes the plain subfolders of `folder`; links and special files are skipped.
Result<void> subfolders_push(const std::filesystem::path& folder, int depth, std::vector<Folder>& stack) {
  UniqueDir dir(::opendir(folder.c_str()));
  if (!dir) return std::unexpected(error_from_io("scan folder", folder, errno));
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return std::unexpected(error_from_io("scan folder", folder, errno));
      return {};
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    bool directory = entry->d_type == DT_DIR;
    std::filesystem::path child = folder / entry->d_name;
    // Some file systems leave the type unknown. lstat then decides without following links, so a
    // link to a folder still does not count as one.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat(child.c_str(), &st) != 0) return std::unexpected(error_from_io("scan folder", folder, errno));
      directory = S_ISDIR(st.st_mode);
    }
    if (directory) stack.emplace_back(std::move(child), depth + 1);
  }
}

}  // namespace

Result<std::vector<std::string>> workspace_folder_scan(const std::string& path) {
  TRYV(path_text_check(path));
  if (!path_is_absolute(path)) return std::unexpected(error_new("invalid_path", "Choose an absolute folder path."));
  std::vector<Folder> stack{{std::filesystem::path(path), 0}};
  std::set<std::string> found;
  std::size_t examined = 0;
  while (!stack.empty()) {
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    // The starting folder counts too. The 2000th folder is still tested; the 2001st ends the scan
    // with an error, and the projects found so far are not returned.
    if (++examined > kScanFolderLimit)
      return std::unexpected(
          error_new("scan_limit", "This folder has too many directories. Choose a more specific project folder."));
    // Any failure to read a version makes this an ordinary folder to search further, not an error.
    if (workspace_unity_version_read(folder)) {
      std::filesystem::path canonical = TRY(path_canonical(folder, "locate project"));
      found.insert(utf8_sanitize(canonical.native()));
      continue;
    }
    // From "/p" at depth 0, "/p/a/b" at depth 2 is tested, but "/p/a/b/c" is never reached.
    if (depth < 2) TRYV(subfolders_push(folder, depth, stack));
  }
  return std::vector<std::string>(found.begin(), found.end());
}

Result<std::vector<std::string>> project_list_read(const std::filesystem::path& path) {
  std::string bytes = TRY(metadata_file_read(path));
  return project_list_parse(bytes, path);
}

Result<std::vector<std::string>> project_list_parse(std::string_view bytes, const std::filesystem::path& path) {
  json::Value value = TRY(metadata_json_parse(bytes, path));
  auto member = value.is_object() ? value.find("userProjects") : value.end();
  if (!value.is_object() || member == value.end() || !member->is_array())
    return std::unexpected(error_new(
        "import_format", "This JSON file has no userProjects list. You can add the project folders directly instead."));
  std::vector<std::string> paths;
  // Elements of other types are skipped: ["/a", 3, "/b"] gives two paths. An empty array gives an
  // empty list, not an error.
  for (const json::Value& element : *member)
    if (element.is_string()) paths.push_back(element.get<std::string>());
  return paths;
}

}  // namespace quenlow
