// The opened data directory and the one routine through which the library
// document is read and changed: both library locks, revision + 1, size
// limit, previous snapshot, atomic replace.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "core/error.hpp"
#include "core/lock.hpp"
#include "store/library.hpp"

namespace quenlow {

inline constexpr uint64_t kLibraryLimit = 268435456;  // 256 MiB

// Identity of library.json as a lookup sees it: every replace makes a new
// file, so an equal stamp means the bytes have not changed. The first bytes
// of the text (which carry the revision) are kept beside it, so that a file
// number the file system hands out again is still told apart.
struct LibraryStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  std::string head;
  bool operator==(const LibraryStamp&) const = default;
};

// Libraries whose text is larger than this are not held between commands
// (the held copy stays in memory for as long as the store is open): an
// update does not keep one, and the library store_open read is handed over
// to the first load instead of copied.
inline constexpr uint64_t kLibraryHoldLimit = 64ull * 1024 * 1024;

struct Store {
  explicit Store(std::filesystem::path data_path)
      : path(std::move(data_path)), library_lock("library_lock", "The library lock failed. Restart Quenlow.") {}
  std::filesystem::path path;
  PoisonMutex library_lock;
  // The library as store_open read it or as this process last wrote it,
  // with the stamp of the file it is in. While library.json still has that
  // stamp, updates and loads start from it instead of reading the file
  // again; any other writer makes a new file and so a new stamp. Guarded by
  // library_lock; emptied on every failed update.
  std::optional<Library> held_library;
  LibraryStamp held_stamp;
};

// QUENLOW_HOME unchanged, else the XDG data home joined with "Quenlow".
Result<std::filesystem::path> data_directory_locate();

Result<FileLock> library_lock_acquire(const Store& store);
// Checks the path, creates the folder (mode 0700) and proves the library
// readable. Under the library locks it also removes the temporary files of
// killed library writes and narrows a data directory of ours that others can
// reach to 0700.
Result<std::shared_ptr<Store>> store_open(const std::filesystem::path& path);

// Nothing when the file does not exist; its bytes otherwise. Links, folders and
// special files are refused, and nothing larger than the limit is read.
Result<std::optional<std::string>> saved_library_read(const std::filesystem::path& path);
// Nothing when the entry does not exist; refuses links, folders and special files.
Result<bool> saved_library_inspect(const std::filesystem::path& path);
// `storage`: a default library whose lists may keep capacity for the read
// to fill (see library_storage_keep).
Result<Library> library_parse(std::string_view bytes, const std::filesystem::path& path, Library storage = {});
// library_parse's verdict on a library text and the size of its lists,
// without holding their entries.
struct LibraryOutline {
  uint64_t revision = 0;
  std::size_t projects = 0;
  std::size_t collections = 0;
  std::size_t repositories = 0;
  std::size_t editors = 0;
};
Result<LibraryOutline> library_outline(std::string_view bytes, const std::filesystem::path& path);
// Both locks must be held.
Result<Library> library_read(const Store& store, Library storage = {});
// A default library that keeps the list storage of `old`, whose entries are
// dropped: reading into it fills memory already at hand, and the entries'
// memory goes back to the heap for the new entries.
Library library_storage_keep(Library old);

Result<Library> library_load(Store& store);

// The change edits the freshly read library and returns its own result or an
// error; on error nothing is written. `written`, when given, receives the
// library as it was saved.
Result<void> library_update_raw(Store& store, const std::function<Result<void>(Library&)>& change,
                                Library* written = nullptr);

template <class F>
auto library_update(Store& store, F&& change) {
  using R = std::invoke_result_t<F&, Library&>;
  using T = typename R::value_type;
  if constexpr (std::is_void_v<T>) {
    return library_update_raw(store, [&](Library& library) { return change(library); });
  } else {
    std::optional<T> value;
    Result<void> done = library_update_raw(store, [&](Library& library) -> Result<void> {
      auto result = change(library);
      if (!result) return std::unexpected(std::move(result).error());
      value = std::move(*result);
      return {};
    });
    if (!done) return Result<T>(std::unexpected(std::move(done).error()));
    return Result<T>(std::move(*value));
  }
}

}  // namespace quenlow
