/*
 * Finds leftover transaction folders by scanning the directory of each chosen workspace. The
 * library supplies the workspaces, each scan appends to one shared list, and the items are sorted
 * at the end because directories are read in no fixed order. The scan takes no workspace lock
 * itself, so a folder may vanish while it is being examined and then shows up as a warning or an
 * unreadable item.
 */
#include "recovery/recovery_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/text.hpp"
#include "platform/fs.hpp"
#include "dispatch/operation_monitor.hpp"
#include "transactions/journal.hpp"
#include "transactions/workspace_lock.hpp"
#include "transactions/workspace_path_link_check.hpp"

namespace quenlow {

namespace fs = std::filesystem;

namespace {

void workspace_scan(const ProjectRecord& record, RecoveryList& list) {
  const fs::path workspace(record.path);
  // Has to come before opendir, which follows links: a linked folder would list entries from
  // somewhere else.
  if (auto checked = workspace_path_link_check(workspace, fs::path(kTransactionsFolder)); !checked) {
    list.warnings.push_back(record.name + ": " + checked.error().message);
    return;
  }
  const fs::path folder = workspace / kTransactionsFolder;
  UniqueDir dir(::opendir(folder.c_str()));
  if (!dir) {
    // A workspace without a transactions folder has nothing to recover, which is no reason for a
    // warning.
    if (errno != ENOENT && errno != ENOTDIR) list.warnings.push_back(record.name + ": " + os_error_text(errno));
    return;
  }
  std::size_t seen = 0;
  for (;;) {
    // readdir gives null both at the end and on failure; errno, cleared before each call, tells
    // the two apart.
    errno = 0;
    dirent* item = ::readdir(dir.get());
    if (!item) {
      if (errno != 0) list.warnings.push_back(os_error_text(errno));
      return;
    }
    std::string_view name(item->d_name);
    if (name == "." || name == "..") continue;
    // Plain files and links count too, although they are skipped below. Entry 2,001 ends the scan,
    // and the items found so far stay in the list.
    if (++seen > kRecoveryListFolderLimit) {
      list.warnings.push_back(record.name + " has more than 2,000 recovery folders.");
      return;
    }
    struct stat st {};
    // Describes a link itself and not its target; otherwise the link test below could never match.
    if (::fstatat(::dirfd(dir.get()), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      list.warnings.push_back(os_error_text(errno));
      continue;
    }
    const fs::path path = folder / name;
    if (S_ISLNK(st.st_mode)) {
      list.warnings.push_back("Skipped a symbolic link: " + path_display(path));
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    RecoveryItem item_out{utf8_sanitize(name), record.id, record.name, path_display(path), "", std::nullopt};
    if (auto transaction = journal_load(workspace, item_out.id)) {
      item_out.state = transaction->journal.state;
    } else {
      item_out.state = "unreadable";
      item_out.issue = transaction.error().message;
    }
    list.items.push_back(std::move(item_out));
  }
}

}  // namespace

Result<RecoveryList> recovery_list_build(Store& store, const std::optional<std::string>& project_id) {
  Library library = TRY(library_load(store));
  // Called for its error alone: an unknown id would otherwise give an empty list that reads as
  // nothing to recover.
  if (project_id) (void)TRY(library_workspace_find(library, *project_id, "That workspace is no longer in your library."));
  RecoveryList list;
  for (const ProjectRecord& record : library.projects)
    if (!project_id || record.id == *project_id) workspace_scan(record, list);
  std::stable_sort(list.items.begin(), list.items.end(), [](const RecoveryItem& a, const RecoveryItem& b) {
    // Workspaces may share a name, in which case their items are interleaved by id.
    if (a.projectName != b.projectName) return a.projectName < b.projectName;
    return a.id < b.id;
  });
  return list;
}

std::string recovery_list_serialize(const RecoveryList& list) { return json::to_json_compact(list); }

}  // namespace quenlow
