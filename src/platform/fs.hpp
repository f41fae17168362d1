// File-system services of the operating system: path tests, link-level
// metadata and opening files for reading without surprises.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error.hpp"
#include "platform/large_buffer.hpp"

namespace quenlow {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// An owned directory stream (opendir/fdopendir), closed on destruction.
struct DirCloser {
  void operator()(DIR* dir) const;
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

bool path_is_absolute(const std::filesystem::path& path);

// Whether something exists at the path, links followed (stat succeeds).
bool path_present(const std::filesystem::path& path);

// realpath(): absolute, every link resolved; the path must exist.
Result<std::filesystem::path> path_canonical(const std::filesystem::path& path, std::string_view action = "resolve path");

enum class EntryKind { file, directory, symlink, special };

struct EntryInfo {
  EntryKind kind = EntryKind::special;
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified;
};

// Metadata of the entry itself (lstat): a link is reported, never followed.
// The error is the system's, so callers can tell a missing entry apart.
std::expected<EntryInfo, std::error_code> path_entry_read(const std::filesystem::path& path);

// Opens a regular file for reading. The open never blocks on a FIFO or a
// device, and anything but a regular file (after following links) is
// refused with error_from_io(action, path, ...).
Result<UniqueFd> file_open_read(const std::filesystem::path& path, std::string_view action = "read file");

// The whole file when it holds at most `limit` bytes; else too_large().
Result<std::string> file_read_limited(const std::filesystem::path& path, std::uint64_t limit,
                                      const std::function<AppError()>& too_large, std::string_view action = "read file");
// The same into memory of its own, for files that may be very large.
Result<LargeBuffer> file_read_limited_large(const std::filesystem::path& path, std::uint64_t limit,
                                            const std::function<AppError()>& too_large, std::string_view action = "read file");

}  // namespace quenlow
