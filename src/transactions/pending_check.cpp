/*
 * Walks the transactions folder of a workspace and stops at the first entry that leaves the
 * workspace unsettled. Each subfolder is loaded through journal_load and its state word is put to
 * state_passes; a journal that cannot be loaded blocks just like one in an unfinished state. A
 * missing folder, or a walk that ends without a finding, is success.
 */
#include "transactions/pending_check.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/text.hpp"
#include "platform/fs.hpp"
#include "transactions/journal.hpp"
#include "transactions/workspace_lock.hpp"
#include "transactions/workspace_path_link_check.hpp"

namespace quenlow {

namespace {

// Passing states come before the first move or after a finished undo or recovery. Everything else
// blocks, unknown words included, and so does "committed", because the closing record runs only
// after that word is written.
bool state_passes(std::string_view state) {
  return state == journal_state::staging || state == journal_state::prepared || state == journal_state::recovered ||
         state == journal_state::rolled_back || state == journal_state::kept_current;
}

AppError required(std::string message) { return error_new("recovery_required", std::move(message)); }

}  // namespace

Result<void> transaction_pending_check(const std::filesystem::path& workspace) {
  const std::filesystem::path relative(kTransactionsFolder);
  TRYV(workspace_path_link_check(workspace, relative));
  const std::filesystem::path folder = workspace / relative;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return {};

  UniqueDir dir(::opendir(folder.c_str()));
  if (!dir) return std::unexpected(error_from_io("inspect pending changes", folder, errno));
  std::size_t seen = 0;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    dirent* item = ::readdir(dir.get());
    if (!item) {
      if (errno != 0) return std::unexpected(error_from_io("inspect pending changes", folder, errno));
      return {};
    }
    std::string_view name(item->d_name);
    if (name == "." || name == "..") continue;
    if (++seen > kPendingEntryLimit)
      return std::unexpected(
          error_new("recovery_limit", "Too many pending journal entries. Review the recovery folder before continuing."));

    unsigned char kind = item->d_type;
    // When the file system gives no type, the entry itself is examined, so a link still shows as a
    // link.
    if (kind == DT_UNKNOWN) {
      struct stat entry {};
      if (::fstatat(::dirfd(dir.get()), item->d_name, &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(error_from_io("inspect pending changes", folder, errno));
      kind = S_ISLNK(entry.st_mode) ? DT_LNK : S_ISDIR(entry.st_mode) ? DT_DIR : DT_REG;
    }
    if (kind == DT_LNK)
      return std::unexpected(required("A symbolic link was found in the recovery folder. Inspect it before continuing."));
    if (kind != DT_DIR) continue;

    auto transaction = journal_load(workspace, utf8_sanitize(name));
    if (!transaction)
      return std::unexpected(required("A pending workspace journal needs review in Recovery. " + transaction.error().message));
    if (!state_passes(transaction->journal.state))
      return std::unexpected(
          required("An interrupted workspace change needs review. Open Recovery before starting another operation."));
  }
}

}  // namespace quenlow
