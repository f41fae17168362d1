#include "vault/workspace_files_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "core/parallel.hpp"
#include "core/text.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "files/metadata_read.hpp"
#include "archive/thread_guard.hpp"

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
  return error_new("vault_scan", "IO error for operation on " + path_display(path) + ": " + os_error_text(err));
}

std::chrono::system_clock::time_point modified_of(const struct stat& st) {
  auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

// One folder as the walkers listed it: its taken entries in listing order,
// each with its metadata and, for a folder that is entered, its own listing.
// Everything that only depends on the entry itself is worked out here, on
// the walkers' threads; the checks whose outcome depends on order (limits,
// collisions, which failure comes first) are left to the one pass that
// follows, which visits the folders as a single depth-first walk would.
struct ListedFolder {
  std::string relative;  // "" for the workspace folder
  std::size_t depth = 0;
  int error = 0;  // opening or reading the folder failed
  struct Item {
    std::string relative;
    std::filesystem::path full;
    bool taken = false;
    int error = 0;  // its metadata could not be read
    struct stat st{};
    bool valid_text = false;
    std::optional<AppError> unsafe;  // a "\" in a name, or what the path check refused
    std::string key;                 // lower-cased, for collisions
    std::unique_ptr<ListedFolder> folder;  // entered
  };
  std::vector<Item> items;
};

class FilesWalk {
 public:
  FilesWalk(const std::filesystem::path& root, int root_fd, const BackupSwitches& switches, const std::set<std::string>& locked,
       OperationEntry& operation, bool paths)
      : root_(root), root_fd_(root_fd), switches_(switches), locked_(locked), operation_(operation), paths_(paths) {}

  // Lists every folder that is entered, on a few threads.
  Result<std::unique_ptr<ListedFolder>> run() {
    auto top = std::make_unique<ListedFolder>();
    pending_.push_back(top.get());
    // Each job is one walker taking folders until none is left; a walker
    // that starts late finds the queue empty and returns at once.
    constexpr unsigned kWalkers = 8;
    TRYV(parallel_for("list workspace", kWalkers, [this](std::size_t) { work(); }, kWalkers));
    if (failure_) return std::unexpected(std::move(*failure_));
    if (cancelled_) return std::unexpected(error_cancelled());
    return top;
  }

  // The single pass, in depth-first order.
  Result<void> collect(ListedFolder& folder) {
    if (folder.error) return std::unexpected(scan_error(root_ / folder.relative, folder.error));
    for (ListedFolder::Item& item : folder.items) {
      if (operation_cancel_requested(operation_)) return std::unexpected(error_cancelled());
      if (item.error) return std::unexpected(scan_error(root_ / item.relative, item.error));
      if (item.taken) TRYV(take(item));
      if (item.folder) TRYV(collect(*item.folder));
    }
    return ok();
  }

  std::vector<WorkspaceFile> list;

 private:
  void work() {
    for (;;) {
      ListedFolder* folder;
      {
        std::unique_lock guard(lock_);
        wake_.wait(guard, [&] { return !pending_.empty() || active_ == 0; });
        if (pending_.empty()) return;
        folder = pending_.back();
        pending_.pop_back();
        ++active_;
      }
      if (operation_cancel_requested(operation_)) {
        cancelled_ = true;
      } else if (!cancelled_) {
        // A folder that could not be listed for an unexpected reason ends
        // the walk with that error, on whichever thread it happened.
        if (auto thrown = thread_body_guard([&] { list_folder(*folder); })) {
          std::lock_guard guard(lock_);
          if (!failure_) failure_ = std::move(*thrown);
          cancelled_ = true;
        }
      }
      std::lock_guard guard(lock_);
      if (--active_ == 0 && pending_.empty()) wake_.notify_all();
    }
  }

  void enqueue(ListedFolder* folder) {
    {
      std::lock_guard guard(lock_);
      pending_.push_back(folder);
    }
    wake_.notify_one();
  }

  void list_folder(ListedFolder& folder) {
    int fd = folder.relative.empty() ? ::dup(root_fd_)
                                     : ::openat(root_fd_, folder.relative.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      folder.error = errno;
      return;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      folder.error = errno;
      ::close(fd);
      return;
    }
    struct DirClose {
      void operator()(DIR* open) const { ::closedir(open); }
    };
    std::unique_ptr<DIR, DirClose> owned(dir);
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      dirent* item = ::readdir(dir);
      if (!item) {
        if (errno) {
          folder.error = errno;
          return;
        }
        break;
      }
      std::string_view name(item->d_name);
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
    }
    const std::size_t depth = folder.depth + 1;
    for (const std::string& name : names) {
      std::string relative = folder.relative.empty() ? name : folder.relative + "/" + name;
      // A path is judged by its first two names; below that it follows its folder.
      bool taken = depth > 2 || backup_exclusion_match(relative, switches_, locked_);
      bool library_gate = depth == 1 && switches_.excludeGenerated && relative == "Library";
      if (!taken && !library_gate) continue;
      ListedFolder::Item& item = folder.items.emplace_back();
      item.relative = std::move(relative);
      if (paths_) item.full = root_ / item.relative;
      item.taken = taken;
      if (::fstatat(::dirfd(dir), name.c_str(), &item.st, AT_SYMLINK_NOFOLLOW) != 0) {
        item.error = errno;
        continue;
      }
      if (taken) {
        item.valid_text = utf8_is_valid(item.relative);
        if (item.valid_text) {
          // "\" is part of a name here; in an archive it would become a folder.
          if (item.relative.find('\\') != std::string::npos)
            item.unsafe = error_new("unsafe_path", "Unsafe path component in " + item.relative);
          else if (auto checked = relative_path_check(item.relative); !checked)
            item.unsafe = std::move(checked.error());
          item.key = unicode_lower(item.relative);
        }
      }
      if (!S_ISDIR(item.st.st_mode)) continue;
      // Below a generated folder only its one exception is ever taken.
      if (!library_gate && switches_.excludeGenerated && depth <= 2 &&
          is_generated(unicode_lower(names_of(item.relative)[0])))
        continue;
      item.folder = std::make_unique<ListedFolder>();
      item.folder->relative = item.relative;
      item.folder->depth = depth;
    }
    for (ListedFolder::Item& item : folder.items)
      if (item.folder) enqueue(item.folder.get());
  }

  Result<void> take(ListedFolder::Item& item) {
    if (list.size() >= kSelectionLimit)
      return std::unexpected(error_new("vault_size", "This workspace contains too many files for one checkpoint."));
    if (S_ISLNK(item.st.st_mode))
      return std::unexpected(error_new("vault_symlink", "A checkpoint cannot include symbolic links: " + path_display(root_ / item.relative)));
    if (!item.valid_text)
      return std::unexpected(error_new("path_encoding", "A workspace filename cannot be represented as Unicode."));
    if (item.unsafe) return std::unexpected(*item.unsafe);
    if (!keys_.insert(item.key).second)
      return std::unexpected(error_new("vault_case_conflict", "These files would collide on Windows: " + item.relative));
    if (!S_ISREG(item.st.st_mode) && !S_ISDIR(item.st.st_mode))
      return std::unexpected(error_new("vault_special_file", "Special files cannot be included in a checkpoint."));
    list.push_back(WorkspaceFile{std::move(item.full), std::move(item.relative), static_cast<uint64_t>(item.st.st_size),
                                 modified_of(item.st), S_ISDIR(item.st.st_mode)});
    return ok();
  }

  const std::filesystem::path& root_;
  int root_fd_;
  const BackupSwitches& switches_;
  const std::set<std::string>& locked_;
  OperationEntry& operation_;
  bool paths_;  // build each entry's full path
  std::unordered_set<std::string> keys_;

  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<ListedFolder*> pending_;
  unsigned active_ = 0;
  std::atomic<bool> cancelled_ = false;
  std::optional<AppError> failure_;  // under lock_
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
                                                        const BackupSwitches& switches, OperationEntry& operation,
                                                        bool paths) {
  std::set<std::string> locked;
  if (switches.excludePackages) locked = locked_packages_read(workspace);
  UniqueFd fd(::open(workspace.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(scan_error(workspace, errno));
  FilesWalk walk(workspace, fd.get(), switches, locked, operation, paths);
  std::unique_ptr<ListedFolder> top = TRY(walk.run());
  TRYV(walk.collect(*top));
  std::ranges::sort(walk.list, [](const WorkspaceFile& a, const WorkspaceFile& b) { return a.relative < b.relative; });
  return std::move(walk.list);
}

}  // namespace quenlow
