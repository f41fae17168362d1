// Small file routines every subsystem shares: atomic writes, safe relative
// paths, path keys, checksums and the ZIP failure builders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/path_within.hpp"
#include "core/error.hpp"
#include "files/workspace_file.hpp"

namespace quenlow {

// Replaces `target` so that readers see the old or the new bytes, never a
// mixture: a ".tmpXXXXXX" file in the same folder, flushed, then renamed.
// Creates missing parent folders. A new file gets mode 0600; a replaced one
// keeps its permission bits.
Result<void> file_write_atomic(const std::filesystem::path& target, std::string_view contents);
// The same for files in Quenlow's data directory, which may hold credentials:
// the file is 0600 whatever mode the replaced file had, and missing parent
// folders are created 0700 whatever the umask.
Result<void> file_write_private(const std::filesystem::path& target, std::string_view contents);
// Creates the folder and its missing parents, each new one 0700 whatever the
// umask. An existing folder is left as it is.
Result<void> folder_create_private(const std::filesystem::path& folder, std::string_view action = "create directory");
// Creates the folder and its missing parents with the default modes; a
// failure is reported as `action` on `folder`.
Result<void> folders_create(const std::filesystem::path& folder, std::string_view action);

// The name of a temporary file of an atomic write: ".tmp" and six letters or digits.
Result<std::string> temp_name_draw();
bool temp_name_is_ours(std::string_view name);
// Deletes the temporary files a killed writer left directly in `folder`:
// ordinary files of this user whose name has the pattern above, nothing else.
// The caller holds the lock under which every write into that folder runs.
// Answers how many were removed.
std::size_t temp_files_sweep(const std::filesystem::path& folder);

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

// A relative path from data (journals, archive names, file lists) made safe
// to join onto a folder: it cannot climb out, and Windows can create it.
// "\" and "/" both separate names; trailing separators are dropped.
Result<std::filesystem::path> relative_path_sanitize(std::string_view text);

// Comparison key: "/" separators, full Unicode lower case, no "\\?\" prefix.
std::string path_key_normalize(std::string_view text);
std::string path_key_normalize(const std::filesystem::path& path);
inline std::string path_key_normalize(const std::string& text) { return path_key_normalize(std::string_view(text)); }
inline std::string path_key_normalize(const char* text) { return path_key_normalize(std::string_view(text)); }

// SHA-256 of bytes in memory as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of the file's bytes as 64 lower-case hex digits.
Result<std::string> file_checksum_compute(const std::filesystem::path& path);
// The same over a descriptor already open for reading, from its first byte
// (its offset is left alone); `path` names it in messages.
Result<std::string> file_checksum_compute_fd(int fd, const std::filesystem::path& path);

// Same length and, position by position, same relative, size and modified
// (to the 100 ns tick). Order matters.
bool file_lists_equal(const std::vector<WorkspaceFile>& first, const std::vector<WorkspaceFile>& second);

// UTF-16 code units plus one terminating zero unit.
Result<std::u16string> path_wide_encode(const std::filesystem::path& path);

// Refuses a path or file name holding a NUL ("path_encoding"): the C calls
// would stop at it and act on a shorter path than the one checked or stored.
Result<void> path_text_check(std::string_view text);
AppError path_nul_error();

// The final component of a path as a name: trailing separators and "."
// components are passed over ("w.quenlowrecipe/" and "w.json/." name the
// file); nothing for a root, an empty path or one ending in "..".
std::optional<std::string> path_final_component(std::string_view text);

// ZIP reader failures, from the reader's display text.
AppError archive_entry_error(std::string display_text);
AppError archive_name_error(std::string display_text);
// Decompression, CRC or read failure of entry data.
AppError archive_crc_error(std::string_view io_text);
AppError archive_crc_error(const std::error_code& io_error);

}  // namespace quenlow
