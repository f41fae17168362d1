/*
 * Copies a folder tree by walking the source and rebuilding each item's relative path under the
 * destination. Folders are created, files go through file_copy, and a link, an error or a cancel
 * stops the walk with the finished part left in place.
 */
#include "files/folder_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/cancelled.hpp"
#include "core/path_within.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"

namespace quenlow {

namespace fs = std::filesystem;

namespace {

// An empty path stands for a failed step of the walk, when there is no current item to name.
AppError walk_error(const std::error_code& ec, const fs::path& path) {
  if (path.empty()) return error_new("copy_directory", os_error_text(ec));
  return error_new("copy_directory", "IO error for operation on " + path_display(path) + ": " + os_error_text(ec));
}

}  // namespace

Result<uint64_t> folder_copy(const fs::path& source, const fs::path& destination, const CopyCancelled& cancelled) {
  TRYV(folders_create(destination, "create copy destination"));
  // The source itself must be a real folder: a link there would copy
  // whatever it points at.
  auto top = path_entry_read(source);
  if (!top) return std::unexpected(walk_error(top.error(), source));
  if (top->kind == EntryKind::symlink)
    return std::unexpected(error_new("copy_symlink", "Copying symbolic links is unsupported: " + path_display(source)));

  uint64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(source, fs::directory_options::none, ec);
  if (ec) return std::unexpected(walk_error(ec, source));
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (cancelled()) return std::unexpected(error_cancelled());
    if (ec) return std::unexpected(walk_error(ec, {}));
    const fs::path& item = it->path();
    std::error_code kind_ec;
    // symlink_status describes the link itself; status would follow it and hide it from the next
    // test.
    fs::file_status status = it->symlink_status(kind_ec);
    if (kind_ec) return std::unexpected(walk_error(kind_ec, item));
    if (fs::is_symlink(status))
      return std::unexpected(error_new("copy_symlink", "Copying symbolic links is unsupported: " + path_display(item)));
    std::optional<fs::path> relative = path_rest_within(item, source);
    if (!relative || relative->empty())
      return std::unexpected(error_new("copy_path", "The copy path escaped its source."));
    // With source "/a/src", the item "/a/src/x/y.txt" goes to "x/y.txt" under the destination.
    fs::path target = destination / *relative;
    if (fs::is_directory(status)) {
      TRYV(folders_create(target, "create directory"));
      continue;
    }
    TRYV(folders_create(target.parent_path(), "create directory"));
    total += TRY(file_copy(item, target, cancelled));
  }
  // A failed increment can leave the iterator at the end, which stops the loop as if all was
  // copied; without this test a partial copy would pass as complete.
  if (ec) return std::unexpected(walk_error(ec, {}));
  return total;
}

}  // namespace quenlow
