#include "store/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/ids.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "platform/known_folders.hpp"

namespace quenlow {

namespace fs = std::filesystem;

static const char kBusyMessage[] = "Quenlow\u2019s library is being changed by another process: ";

Result<fs::path> data_directory_locate() {
  if (const char* home = std::getenv("QUENLOW_HOME")) return fs::path(home);
  if (auto data_home = known_folder_data_home()) return *data_home / "Quenlow";
  return std::unexpected(
      error_new("data_directory", "Could not locate local application data. Set QUENLOW_HOME to an absolute directory."));
}

Result<FileLock> library_lock_acquire(const Store& store) {
  FileLockErrors errors{"open library lock", [](std::string_view reason) {
                          return error_new_formatted("library_busy", kBusyMessage + std::string(reason));
                        }};
  return file_lock_acquire(store.path / "library.lock", errors);
}

Result<std::shared_ptr<Store>> store_open(const fs::path& path) {
  if (path.empty() || !path_is_absolute(path))
    return std::unexpected(error_new("invalid_data_root", "Quenlow's data directory must be an absolute path."));
  std::error_code ec;
  bool existed = fs::is_directory(path, ec);
  fs::create_directories(path, ec);
  if (ec || !fs::is_directory(path)) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return std::unexpected(error_from_io("create data directory", path, ec));
  }
  // The library holds request headers that are credentials.
  if (!existed) ::chmod(path.c_str(), 0700);
  auto store = std::make_shared<Store>(path);
  auto library = library_load(*store);
  if (!library) return std::unexpected(library.error());
  return store;
}

Result<bool> saved_library_inspect(const fs::path& path) {
  auto entry = path_entry_read(path);
  if (!entry) {
    if (entry.error() == std::errc::no_such_file_or_directory) return false;
    return std::unexpected(error_from_io("inspect saved library", path, entry.error()));
  }
  if (entry->kind != EntryKind::file)
    return std::unexpected(error_new("library_recovery_path", "Quenlow requires ordinary library files in its own data folder."));
  return true;
}

Result<std::optional<std::string>> saved_library_read(const fs::path& path) {
  auto entry = path_entry_read(path);
  if (!entry) {
    if (entry.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    return std::unexpected(error_from_io("inspect saved library", path, entry.error()));
  }
  if (entry->kind != EntryKind::file)
    return std::unexpected(error_new("library_recovery_path", "Quenlow requires ordinary library files in its own data folder."));
  if (entry->size > kLibraryLimit)
    return std::unexpected(error_new("library_recovery_size",
                                     "This library is larger than the 256 MB recovery limit. The file has been preserved for manual inspection."));
  auto bytes = file_read_limited(
      path, kLibraryLimit,
      [] { return error_new("library_recovery_size", "The library changed beyond the supported recovery size."); },
      "read saved library");
  if (!bytes) {
    // Swapped for a link or special file between the look-up and the open.
    if (bytes.error().code == "filesystem" && path_entry_read(path).value_or(EntryInfo{}).kind != EntryKind::file)
      return std::unexpected(error_new("library_recovery_path", "Quenlow requires ordinary library files in its own data folder."));
    return std::unexpected(bytes.error());
  }
  return std::optional<std::string>(std::move(*bytes));
}

Result<Library> library_parse(std::string_view bytes, const fs::path& path) {
  auto library = library_deserialize(bytes);
  if (!library)
    return std::unexpected(error_new_formatted(
        "library_corrupt", "Quenlow could not read " + path_display(path) +
                               ". The file has been preserved. Review the previous library snapshot to recover it. " +
                               library.error().message));
  if (library->schemaVersion != 1)
    return std::unexpected(error_new_formatted("library_version", "Library schema " + std::to_string(library->schemaVersion) +
                                                                      " is unsupported by this Quenlow version. Your data was not changed."));
  return library;
}

// Also hands back the bytes it parsed, so an update can keep them as the
// previous snapshot without reading the file twice under the same lock.
static Result<Library> library_read_bytes(const Store& store, std::optional<std::string>& bytes) {
  fs::path file = store.path / "library.json";
  bytes = TRY(saved_library_read(file));
  if (bytes) return library_parse(*bytes, file);
  fs::path previous = store.path / "library.previous.json";
  auto entry = path_entry_read(previous);
  if (entry)
    return std::unexpected(error_new(
        "library_missing", "The saved library file is missing. Review the previous snapshot to recover your Quenlow library."));
  if (entry.error() != std::errc::no_such_file_or_directory)
    return std::unexpected(error_from_io("inspect previous library", previous, entry.error()));
  return library_default();
}

Result<Library> library_read(const Store& store) {
  std::optional<std::string> bytes;
  return library_read_bytes(store, bytes);
}

Result<Library> library_load(Store& store) {
  auto guard = TRY(store.library_lock.lock());
  auto lock = TRY(library_lock_acquire(store));
  return library_read(store);
}

namespace {

// The temporary file of one library write; deleted unless renamed into place.
struct TempLibrary {
  fs::path path;
  UniqueFd fd;
  bool renamed = false;
  ~TempLibrary() {
    if (!path.empty() && !renamed) ::unlink(path.c_str());
  }
};

Result<void> temp_create(const fs::path& folder, TempLibrary& temp) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 65536; ++attempt) {
    unsigned char random[6];
    TRYV(random_fill(random, sizeof random));
    std::string name = ".tmp";
    for (unsigned char r : random) name += alphabet[r % 62];
    fs::path candidate = folder / name;
    int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      temp.path = candidate;
      temp.fd.reset(fd);
      return {};
    }
    if (errno != EEXIST) return std::unexpected(error_from_io("create temporary library", folder, errno));
  }
  return std::unexpected(error_from_io_text("create temporary library", folder, "too many temporary files exist"));
}

// Writes and flushes everything; answers 0 or the failing errno.
int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

Result<void> library_update_raw(Store& store, const std::function<Result<void>(Library&)>& change) {
  auto guard = TRY(store.library_lock.lock());
  auto lock = TRY(library_lock_acquire(store));
  std::optional<std::string> old_bytes;
  Library library = TRY(library_read_bytes(store, old_bytes));
  fs::path file = store.path / "library.json";
  fs::path previous = store.path / "library.previous.json";
  TRYV(saved_library_inspect(previous));
  TRYV(change(library));
  if (library.revision == UINT64_MAX) return std::unexpected(error_new("library_revision", "Library revision overflow."));
  library.revision += 1;
  std::string bytes = library_serialize(library, old_bytes ? old_bytes->size() : 0);
  if (bytes.size() > kLibraryLimit)
    return std::unexpected(error_new(
        "library_size", "This change would exceed Quenlow's 256 MB library limit. Existing library files were retained."));

  TempLibrary temp;
  TRYV(temp_create(store.path, temp));
  if (int failed = write_all(temp.fd.get(), bytes)) return std::unexpected(error_from_io("write library", file, failed));
  // The lock has been held since the read, so these are still the bytes on disk.
  if (old_bytes) TRYV(file_write_atomic(previous, *old_bytes));
  old_bytes.reset();
  if (::rename(temp.path.c_str(), file.c_str()) != 0) return std::unexpected(error_from_persist("replace library", file, errno));
  temp.renamed = true;
  UniqueFd folder(::open(store.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return {};
}

}  // namespace quenlow
