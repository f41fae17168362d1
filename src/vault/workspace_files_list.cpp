#include "vault/workspace_files_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <unordered_set>

#include "core/text.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "projects/metadata_read.hpp"

namespace quenlow {

namespace {

constexpr std::array<std::string_view, 9> kGenerated = {"obj",   ".vs",   "temp", "logs",        "build",
                                                        "builds", ".idea", "library", "usersettings"};
constexpr std::string_view kResolver = "com.vrchat.core.vpm-resolver";

std::vector<std::string_view> names_of(std::string_view relative) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= relative.size(); ++i) {
    if (i == relative.size() || relative[i] == '/' || relative[i] == '\\') {
      if (i > start) names.push_back(relative.substr(start, i - start));
      start = i + 1;
    }
  }
  return names;
}

bool is_generated(std::string_view lower) { return std::ranges::find(kGenerated, lower) != kGenerated.end(); }

AppError scan_error(const std::filesystem::path& path, int err) {
  return error_new_formatted("vault_scan", "IO error for operation on " + path_display(path) + ": " + os_error_text(err));
}

std::chrono::system_clock::time_point modified_of(const struct stat& st) {
  auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

struct Walk {
  const std::filesystem::path& root;
  const BackupSwitches& switches;
  const std::set<std::string>& locked;
  OperationEntry& operation;
  std::vector<WorkspaceFile> list;
  std::unordered_set<std::string> keys;

  // Lists the folder open at `fd` (relative path `relative`, "" for the root).
  Result<void> folder(int fd, const std::string& relative, std::size_t depth) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      int err = errno;
      ::close(fd);
      return std::unexpected(scan_error(root / relative, err));
    }
    std::unique_ptr<DIR, decltype(&::closedir)> owned(dir, &::closedir);
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      dirent* item = ::readdir(dir);
      if (!item) {
        if (errno) return std::unexpected(scan_error(root / relative, errno));
        break;
      }
      std::string_view name(item->d_name);
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
    }
    for (const std::string& name : names) TRYV(entry(::dirfd(dir), relative, name, depth + 1));
    return ok();
  }

  Result<void> entry(int parent_fd, const std::string& parent, const std::string& name, std::size_t depth) {
    std::string relative = parent.empty() ? name : parent + "/" + name;
    // A path is judged by its first two names; below that it follows its folder.
    bool taken = depth > 2 || backup_exclusion_match(relative, switches, locked);
    bool library_gate = depth == 1 && switches.excludeGenerated && relative == "Library";
    if (!taken && !library_gate) return ok();
    if (operation_cancel_requested(operation)) return std::unexpected(operation_cancelled_error());
    std::filesystem::path full = root / relative;

    struct stat st{};
    if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(scan_error(full, errno));
    if (taken) TRYV(take(full, relative, st));
    if (!S_ISDIR(st.st_mode)) return ok();
    // Below a generated folder only its one exception is ever taken.
    if (!library_gate && switches.excludeGenerated && depth <= 2 && is_generated(unicode_lower(names_of(relative)[0])))
      return ok();
    int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(scan_error(full, errno));
    return folder(fd, relative, depth);
  }

  Result<void> take(const std::filesystem::path& full, const std::string& relative, const struct stat& st) {
    if (list.size() >= kSelectionLimit)
      return std::unexpected(error_new("vault_size", "This workspace contains too many files for one checkpoint."));
    if (S_ISLNK(st.st_mode))
      return std::unexpected(error_new_formatted("vault_symlink", "A checkpoint cannot include symbolic links: " + path_display(full)));
    if (!utf8_is_valid(relative))
      return std::unexpected(error_new("path_encoding", "A workspace filename cannot be represented as Unicode."));
    // "\" is part of a name here; in an archive it would become a folder.
    if (relative.find('\\') != std::string::npos)
      return std::unexpected(error_new_formatted("unsafe_path", "Unsafe path component in " + relative));
    TRYV(relative_path_sanitize(relative));
    if (!keys.insert(unicode_lower(relative)).second)
      return std::unexpected(error_new_formatted("vault_case_conflict", "These files would collide on Windows: " + relative));
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
      return std::unexpected(error_new("vault_special_file", "Special files cannot be included in a checkpoint."));
    list.push_back(WorkspaceFile{full, relative, static_cast<uint64_t>(st.st_size), modified_of(st), S_ISDIR(st.st_mode)});
    return ok();
  }
};

}  // namespace

bool backup_exclusion_match(std::string_view relative, const BackupSwitches& switches,
                            const std::set<std::string>& locked_packages) {
  auto names = names_of(relative);
  if (names.empty()) return true;
  std::string first = unicode_lower(utf8_sanitize(names[0]));
  if (first == ".quenlow") return false;
  if (switches.excludeGit && first == ".git") return false;
  if (switches.excludeGenerated && is_generated(first))
    return names.size() == 2 && names[0] == "Library" && names[1] == "LastSceneManagerSetup";
  if (switches.excludePackages && names.size() >= 2 && first == "packages" && utf8_is_valid(names[1]) &&
      names[1] != kResolver && locked_packages.contains(std::string(names[1])))
    return false;
  return true;
}

std::set<std::string> locked_packages_read(const std::filesystem::path& workspace) {
  std::set<std::string> names;
  auto value = metadata_json_read(workspace / "Packages" / "vpm-manifest.json");
  if (!value || !value->is_object()) return names;
  auto locked = value->find("locked");
  if (locked == value->end() || !locked->is_object()) return names;
  for (const auto& [key, _] : locked->items()) names.insert(key);
  return names;
}

Result<std::vector<WorkspaceFile>> workspace_files_list(const std::filesystem::path& workspace,
                                                        const BackupSwitches& switches, OperationEntry& operation) {
  std::set<std::string> locked;
  if (switches.excludePackages) locked = locked_packages_read(workspace);
  Walk walk{workspace, switches, locked, operation, {}, {}};
  int fd = ::open(workspace.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(scan_error(workspace, errno));
  TRYV(walk.folder(fd, "", 0));
  std::ranges::sort(walk.list, [](const WorkspaceFile& a, const WorkspaceFile& b) { return a.relative < b.relative; });
  return std::move(walk.list);
}

}  // namespace quenlow
