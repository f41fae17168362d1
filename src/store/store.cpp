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
#include "platform/runtime_lease.hpp"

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
                          return error_new("library_busy", kBusyMessage + std::string(reason));
                        }};
  return file_lock_acquire(store.path / "library.lock", errors);
}

namespace {

// Bytes of the text kept in the stamp: enough to cover the revision.
constexpr std::size_t kStampHead = 128;

LibraryStamp stamp_of(const struct stat& st) {
  return LibraryStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
                      st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                      st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec, std::string()};
}

std::optional<LibraryStamp> library_stamp_read(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Not blocking, should it have become a pipe since the look-up.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  LibraryStamp stamp = stamp_of(st);
  stamp.head.resize(kStampHead);
  ssize_t n = ::pread(fd.get(), stamp.head.data(), stamp.head.size(), 0);
  if (n < 0) return std::nullopt;
  stamp.head.resize(static_cast<std::size_t>(n));
  return stamp;
}

// The held library, taken out of the store when library.json still has its
// stamp; nothing otherwise, and a stale library's list storage is left in
// `storage` for the read. The store holds nothing afterwards either way.
std::optional<Library> held_take(Store& store, Library& storage) {
  std::optional<Library> held = std::move(store.held_library);
  store.held_library.reset();
  if (!held) return std::nullopt;
  auto stamp = library_stamp_read(store.path / "library.json");
  if (!stamp || *stamp != store.held_stamp) {
    storage = library_storage_keep(std::move(*held));
    return std::nullopt;
  }
  return held;
}

// Lists far longer than what they hold after a read give back the rest.
void storage_fit(Library& library) {
  auto fit = [](auto& list) {
    if (list.capacity() > list.size() + list.size() / 2 + 16) list.shrink_to_fit();
  };
  fit(library.projects);
  fit(library.collections);
  fit(library.repositories);
  fit(library.editors);
  fit(library.recipes);
  fit(library.checkpoints);
  fit(library.activity);
  fit(library.incoming);
}

// Names Quenlow keeps directly in its data directory.
bool data_entry_is_ours(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "library.json",   "library.previous.json", "library.lock",  "library-recovery", "dispatch",
      "editor-logs",    "repository-cache",      "package-cache", "baskets",          "reviews",
      "updates",        "workspace-recycling",   "runtimes",         "unity-runs"};
  for (std::string_view known : kNames)
    if (name == known) return true;
  return name.starts_with("creation-preview-") || temp_name_is_ours(name);
}

// The library holds request headers that are credentials, so a data
// directory others can reach is narrowed to 0700 — but only when it is
// plainly ours: a real folder (not a link) of this user that holds our lock
// file and nothing but the names Quenlow keeps there. A folder shared with
// anything else (a home folder named in QUENLOW_HOME) is left as it is.
void data_directory_narrow(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  if ((st.st_mode & 077) == 0) return;
  struct stat lock {};
  if (::lstat((path / "library.lock").c_str(), &lock) != 0 || !S_ISREG(lock.st_mode) || lock.st_uid != ::geteuid()) return;
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    if (!data_entry_is_ours(it->path().filename().native())) return;
  if (ec) return;
  ::chmod(path.c_str(), st.st_mode & 0700);
}

}  // namespace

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
  // The library holds request headers that are credentials; chmod is not
  // narrowed by the umask.
  if (!existed) ::chmod(path.c_str(), 0700);
  // Without a lease this runtime's temporaries are merely never swept.
  (void)runtime_lease_take(path);
  auto store = std::make_shared<Store>(path);
  std::vector<fs::path> places;
  {
    auto guard = TRY(store->library_lock.lock());
    auto lock = TRY(library_lock_acquire(*store));
    // No library write of any process is in flight while the lock is held.
    temp_files_sweep(path);
    // Stamped before the read: a change made after it moves the stamp.
    auto stamp = library_stamp_read(path / "library.json");
    Library library = TRY(library_read(*store));
    // Checkpoints and new workspaces are staged in these folders.
    for (const std::string& folder : {library.preferences.backupDirectory, library.preferences.projectDirectory})
      if (fs::path(folder).is_absolute()) places.emplace_back(folder);
    if (stamp) {
      store->held_library = std::move(library);
      store->held_stamp = std::move(*stamp);
    }
  }
  if (existed) data_directory_narrow(path);
  // What runtimes killed earlier left behind, wherever they noted it.
  runtime_leftovers_sweep(places);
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

namespace {

template <class Buffer, class Read>
Result<std::optional<Buffer>> saved_read(const fs::path& path, Read read) {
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
  auto bytes = read(
      path, kLibraryLimit,
      [] { return error_new("library_recovery_size", "The library changed beyond the supported recovery size."); },
      "read saved library");
  if (!bytes) {
    // Swapped for a link or special file between the look-up and the open.
    if (bytes.error().code == "filesystem" && path_entry_read(path).value_or(EntryInfo{}).kind != EntryKind::file)
      return std::unexpected(error_new("library_recovery_path", "Quenlow requires ordinary library files in its own data folder."));
    return std::unexpected(bytes.error());
  }
  return std::optional<Buffer>(std::move(*bytes));
}

}  // namespace

Result<std::optional<std::string>> saved_library_read(const fs::path& path) {
  return saved_read<std::string>(path, file_read_limited);
}

Library library_storage_keep(Library old) {
  Library out;
  auto keep = [](auto& to, auto& from) {
    from.clear();
    to.swap(from);
  };
  keep(out.projects, old.projects);
  keep(out.collections, old.collections);
  keep(out.repositories, old.repositories);
  keep(out.editors, old.editors);
  keep(out.recipes, old.recipes);
  keep(out.checkpoints, old.checkpoints);
  keep(out.activity, old.activity);
  keep(out.incoming, old.incoming);
  return out;
}

namespace {

// The verdict on a library that has been read (or failed to be).
Result<void> library_judged(const Result<void>& read, const Library& library, const fs::path& path) {
  if (!read)
    return std::unexpected(error_new(
        "library_corrupt", "Quenlow could not read " + path_display(path) +
                               ". The file has been preserved. Review the previous library snapshot to recover it. " +
                               read.error().message));
  if (library.schemaVersion != 1)
    return std::unexpected(error_new("library_version", "Library schema " + std::to_string(library.schemaVersion) +
                                                                      " is unsupported by this Quenlow version. Your data was not changed."));
  return {};
}

}  // namespace

Result<Library> library_parse(std::string_view bytes, const fs::path& path, Library storage) {
  Library& library = storage;
  TRYV(library_judged(json::from_json_into(bytes, library), library, path));
  storage_fit(library);
  return std::move(library);
}

Result<LibraryOutline> library_outline(std::string_view bytes, const fs::path& path) {
  Library library;
  auto tally = json::from_json_tally(bytes, library);
  TRYV(library_judged(tally ? Result<void>{} : Result<void>(std::unexpected(tally.error())), library, path));
  return LibraryOutline{library.revision, json::tally_count(*tally, library.projects),
                        json::tally_count(*tally, library.collections), json::tally_count(*tally, library.repositories),
                        json::tally_count(*tally, library.editors)};
}

Result<Library> library_read(const Store& store, Library storage) {
  fs::path file = store.path / "library.json";
  // The file may be large: its bytes get memory of their own, given back
  // as soon as the library is read.
  auto bytes = TRY(saved_read<LargeBuffer>(file, file_read_limited_large));
  if (bytes) return library_parse(bytes->view(), file, std::move(storage));
  fs::path previous = store.path / "library.previous.json";
  auto entry = path_entry_read(previous);
  if (entry)
    return std::unexpected(error_new(
        "library_missing", "The saved library file is missing. Review the previous snapshot to recover your Quenlow library."));
  if (entry.error() != std::errc::no_such_file_or_directory)
    return std::unexpected(error_from_io("inspect previous library", previous, entry.error()));
  return library_default();
}

Result<Library> library_load(Store& store) {
  auto guard = TRY(store.library_lock.lock());
  auto lock = TRY(library_lock_acquire(store));
  Library storage;
  if (auto held = held_take(store, storage)) {
    // Only store_open holds a library over the limit, and only until this
    // first load, which takes it over.
    if (store.held_stamp.size > kLibraryHoldLimit) return std::move(*held);
    Library copy = *held;
    store.held_library = std::move(held);
    return copy;
  }
  return library_read(store, std::move(storage));
}

namespace {

// Keeps the library.json about to be replaced as library.previous.json. A
// second link to the same file keeps its very bytes without copying them;
// where the file system cannot link, the bytes are copied.
Result<void> previous_keep(const fs::path& folder, const fs::path& file, const fs::path& previous) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};  // the first change of a new library
    return std::unexpected(error_from_io("inspect saved library", file, errno));
  }
  if (!S_ISREG(st.st_mode))
    return std::unexpected(error_new("library_recovery_path", "Quenlow requires ordinary library files in its own data folder."));
  // The snapshot holds the same credentials as the library: private whatever
  // mode the old file had.
  if ((st.st_mode & 07777) != 0600 && ::chmod(file.c_str(), 0600) != 0)
    return std::unexpected(error_from_io("write library", previous, errno));
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto name = temp_name_draw();
    if (!name) return std::unexpected(error_from_io_text("stage file", folder, name.error().message));
    fs::path link = folder / *name;
    if (::link(file.c_str(), link.c_str()) == 0) {
      int failed = ::rename(link.c_str(), previous.c_str()) == 0 ? 0 : errno;
      // rename leaves both names when they already were links to one file.
      ::unlink(link.c_str());
      if (failed) return std::unexpected(error_from_persist("replace file", previous, failed));
      return {};
    }
    if (errno != EEXIST) break;
  }
  auto bytes = TRY(saved_library_read(file));
  if (!bytes) return {};
  return file_write_private(previous, *bytes);
}

// Pieces of the serialised library go to the temporary file as they are
// made; small enough that the buffer stays cheap, large enough for few calls.
constexpr std::size_t kWriteChunk = 128 * 1024;

}  // namespace

Result<void> library_update_raw(Store& store, const std::function<Result<void>(Library&)>& change, Library* written) {
  auto guard = TRY(store.library_lock.lock());
  auto lock = TRY(library_lock_acquire(store));
  fs::path file = store.path / "library.json";
  fs::path previous = store.path / "library.previous.json";
  // Whatever fails from here on, the store holds nothing: the change may
  // have half-edited the held library, or the file may not have been
  // replaced, and the next update reads the file again.
  Library storage;
  std::optional<Library> held = held_take(store, storage);
  if (!held) held = TRY(library_read(store, std::move(storage)));
  Library& library = *held;
  TRYV(saved_library_inspect(previous));
  TRYV(change(library));
  if (library.revision == UINT64_MAX) return std::unexpected(error_new("library_revision", "Library revision overflow."));
  library.revision += 1;

  // The text goes to the temporary file piece by piece while it is written;
  // past the size limit nothing more is written and the file is deleted.
  TempFile temp = TRY(TempFile::create(store.path, TempMode::private_, "create temporary library"));
  uint64_t size = 0;
  int failed = 0;
  std::string head;
  library_serialize_stream(
      library,
      [&](std::string_view piece) {
        if (head.size() < kStampHead) head.append(piece.substr(0, kStampHead - head.size()));
        size += piece.size();
        if (failed == 0 && size <= kLibraryLimit) failed = fd_write_all(temp.fd(), piece);
      },
      kWriteChunk);
  if (size > kLibraryLimit)
    return std::unexpected(error_new(
        "library_size", "This change would exceed Quenlow's 256 MB library limit. Existing library files were retained."));
  if (failed == 0 && ::fsync(temp.fd()) != 0) failed = errno;
  if (failed) return std::unexpected(error_from_io("write library", file, failed));
  // The lock has been held since the read, so library.json is still the file
  // that was read.
  TRYV(previous_keep(store.path, file, previous));
  TRYV(temp.publish(file, "replace library"));
  // Stamped after the rename, which sets the file's change time.
  struct stat st {};
  bool stamped = ::fstat(temp.fd(), &st) == 0;
  // The caller that wants the saved library gets it and nothing is held: a
  // copy would cost about half a read of the file and raise the peak by a
  // whole library, for a call made once per data directory.
  if (written) {
    *written = std::move(library);
    return {};
  }
  if (stamped && size <= kLibraryHoldLimit) {
    store.held_stamp = stamp_of(st);
    store.held_stamp.head = std::move(head);
    store.held_library = std::move(held);
  }
  return {};
}

}  // namespace quenlow
