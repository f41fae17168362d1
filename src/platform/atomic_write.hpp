// Whole-file replacement: readers see the old or the new bytes, never a
// mixture. A temporary file in the same folder, flushed, renamed onto the
// target, then the folder flushed.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/temp_file.hpp"

namespace quenlow {

// Creates missing parent folders (0777 less the umask). A new file gets 0666
// less the umask, like any file the user makes beside it; a replaced one
// keeps its permission bits.
Result<void> file_write_atomic(const std::filesystem::path& target, std::string_view contents);
// The same for files in Quenlow's data directory, which may hold credentials:
// the file is 0600 whatever mode the replaced file had, and missing parent
// folders are created 0700 whatever the umask.
Result<void> file_write_private(const std::filesystem::path& target, std::string_view contents);
// Creates the folder and its missing parents, each new one 0700 whatever the
// umask. An existing folder is left as it is; the folder itself must not be
// a link (refused as not a folder), while links among its parents are followed.
Result<void> folder_create_private(const std::filesystem::path& folder, std::string_view action = "create directory");

// Replaces many files as file_write_atomic replaces one, with fewer flushes:
// the staged files are flushed together before any of them is renamed, and
// each folder once, in finish(). After a failure, files already renamed keep
// their new contents and the rest keep their old ones; no temporary file stays.
class AtomicWriteBatch {
 public:
  // Private files are written as file_write_private writes them.
  explicit AtomicWriteBatch(bool private_files = false);
  ~AtomicWriteBatch();
  AtomicWriteBatch(const AtomicWriteBatch&) = delete;
  AtomicWriteBatch& operator=(const AtomicWriteBatch&) = delete;

  Result<void> write(const std::filesystem::path& target, std::string_view contents);
  Result<void> finish();

 private:
  static constexpr std::size_t kOpenLimit = 64;
  struct Pending;
  Result<void> commit();
  std::vector<Pending> pending_;
  std::vector<std::filesystem::path> folders_;
  bool private_files_ = false;
};

}  // namespace quenlow
