/*
 * Moves a folder into a trash on its own file system by one rename, after a record of its old path
 * has been written. trash_folder_move tries the home trash first and a trash at the top directory
 * second; a helper that cannot offer one returns nothing, which leads to the next choice. The
 * record comes first because its exclusive creation claims the name that the folder then takes. A
 * failed step removes the record before the next name is tried or the error is returned. The
 * shared state is the replaceable finder, guarded by its mutex.
 */
#include "platform/trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>

#include "core/path_within.hpp"
#include "platform/fs.hpp"
#include "platform/fs_tree.hpp"
#include "platform/known_folders.hpp"
#include "platform/temp_file.hpp"

namespace quenlow {

namespace {

std::mutex finder_lock;
TrashTopdirFinder finder_override;

AppError trash_error(std::string text) { return error_new("trash", std::move(text)); }

AppError trash_io_error(std::string_view what, const std::filesystem::path& path, int error) {
  return trash_error(std::string(what) + " " + path_display(path) + ": " + os_error_text(error));
}

// A folder of ours: created 0700 when missing; must be a real folder owned
// by this user, on `device`.
bool private_folder_ready(const std::filesystem::path& path, dev_t device) {
  // EEXIST is accepted because the lstat below judges whatever is already there. lstat does not
  // follow a link, so a link to a folder fails the S_ISDIR test.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && st.st_dev == device;
}

bool trash_ready(const std::filesystem::path& trash, dev_t device) {
  // The order matters: mkdir makes one level only, so the trash itself has to exist before "files"
  // and "info".
  return private_folder_ready(trash, device) && private_folder_ready(trash / "files", device) &&
         private_folder_ready(trash / "info", device);
}

// The device of the path, or of its nearest existing ancestor.
std::optional<dev_t> device_of_nearest(std::filesystem::path path) {
  for (;;) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) return st.st_dev;
    // Only a missing path leads up to the parent; another error, such as a denied search, ends the
    // walk. A path that is its own parent ("/" or the empty path) ends it too.
    if (errno != ENOENT || path == path.parent_path()) return std::nullopt;
    path = path.parent_path();
  }
}

struct TrashChoice {
  std::filesystem::path trash;
  std::filesystem::path base;  // "Path=" is relative to it, or absolute when empty
};

std::optional<TrashChoice> home_trash(dev_t device) {
  auto data_home = known_folder_data_home();
  if (!data_home) return std::nullopt;
  std::filesystem::path trash = *data_home / "Trash";
  auto trash_device = device_of_nearest(trash);
  // The device is compared before anything is created, so a folder on another file system leaves
  // no empty home trash behind.
  if (!trash_device || *trash_device != device) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(*data_home, ec);
  if (ec || !trash_ready(trash, device)) return std::nullopt;
  return TrashChoice{trash, {}};
}

std::optional<TrashChoice> topdir_trash(const std::filesystem::path& topdir, dev_t device) {
  const std::string uid = std::to_string(::getuid());
  struct stat st{};
  std::filesystem::path shared = topdir / ".Trash";
  // An administrator's shared trash: a real folder with the sticky bit.
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_dev == device &&
      trash_ready(shared / uid, device))
    return TrashChoice{shared / uid, topdir};
  // Reached also when the shared trash exists but its folder for this user could not be made
  // ready.
  std::filesystem::path own = topdir / (".Trash-" + uid);
  if (trash_ready(own, device)) return TrashChoice{own, topdir};
  return std::nullopt;
}

std::string deletion_date() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

}  // namespace

std::string trash_path_encode(std::string_view path) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: a negative char would index outside the digits. A space (0x20)
  // becomes "%20", and the bytes C3 A9 become "%C3%A9".
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
        c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::optional<std::filesystem::path> trash_topdir_find(const std::filesystem::path& folder) {
  {
    std::lock_guard guard(finder_lock);
    // The finder runs with the lock held, so it must not call trash_topdir_find or
    // trash_topdir_finder_set itself.
    if (finder_override) return finder_override(folder);
  }
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return std::nullopt;
  std::filesystem::path at = folder;
  // Climbs while the parent is on the same device. With a mount at /mnt/d, /mnt/d/x/y climbs to
  // /mnt/d and stops, since /mnt has another device number. A parent that cannot be read also ends
  // the climb.
  while (at.has_parent_path() && at.parent_path() != at) {
    struct stat up{};
    if (::stat(at.parent_path().c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
    at = at.parent_path();
  }
  return at;
}

void trash_topdir_finder_set(TrashTopdirFinder finder) {
  std::lock_guard guard(finder_lock);
  finder_override = std::move(finder);
}

Result<TrashPlacement> trash_folder_move(const std::filesystem::path& folder) {
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(trash_io_error("Could not inspect", folder, errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(trash_error("Only a real folder can be moved to the trash."));
  const dev_t device = st.st_dev;

  std::optional<TrashChoice> choice = home_trash(device);
  if (!choice) {
    auto topdir = trash_topdir_find(folder);
    // A folder that is itself the top directory is left out, as the trash would be created inside
    // the folder to be moved.
    if (topdir && *topdir != folder) choice = topdir_trash(*topdir, device);
  }
  if (!choice)
    return std::unexpected(trash_error("No usable trash folder exists on the file system of " + path_display(folder) +
                                       ", and the folder is never copied to another one."));
  // A folder cannot be renamed into its own subtree, so this is settled before a record is
  // written.
  if (path_within(choice->trash, folder))
    return std::unexpected(trash_error("The trash folder lies inside " + path_display(folder) + "."));

  // With base /mnt/d, the folder /mnt/d/a b is recorded as "a b" and written as "Path=a%20b"; the
  // home trash records the absolute path.
  std::string recorded = choice->base.empty() ? folder.string() : folder.lexically_relative(choice->base).string();
  const std::string contents =
      "[Trash Info]\nPath=" + trash_path_encode(recorded) + "\nDeletionDate=" + deletion_date() + "\n";
  const std::string base_name = folder.filename().string();
  const std::filesystem::path files = choice->trash / "files";
  const std::filesystem::path info = choice->trash / "info";

  // The names tried for "Proj" are "Proj", "Proj.2", "Proj.3" and so on up to "Proj.10000".
  for (int attempt = 1; attempt <= 10000; ++attempt) {
    std::string name = attempt == 1 ? base_name : base_name + "." + std::to_string(attempt);
    std::filesystem::path record = info / (name + ".trashinfo");
    std::filesystem::path entry = files / name;
    UniqueFd fd(::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return std::unexpected(trash_io_error("Could not create the trash record", record, errno));
    }
    int error = fd_write_all(fd.get(), contents);
    // errno is saved at once, because the unlink below may change it.
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    if (error != 0) {
      ::unlink(record.c_str());
      return std::unexpected(trash_io_error("Could not write the trash record", record, error));
    }
    fd.reset();
    folder_sync(info);
    std::error_code moved = path_rename_noreplace(folder, entry);
    if (moved) {
      ::unlink(record.c_str());
      folder_sync(info);
      // An entry can exist in "files" without a record. Its name is then taken although the record
      // could be created, so the next number is tried.
      if (moved.value() == EEXIST || moved.value() == ENOTEMPTY) continue;
      return std::unexpected(trash_io_error("Could not move the folder into the trash at", entry, moved.value()));
    }
    folder_sync(files);
    // The rename changed two folders, the one that gained the entry and the one that lost it, so
    // both are synced.
    folder_sync(folder.parent_path());
    return TrashPlacement{choice->trash, entry, record};
  }
  return std::unexpected(trash_error("Too many trashed entries share the name " + base_name + "."));
}

}  // namespace quenlow
