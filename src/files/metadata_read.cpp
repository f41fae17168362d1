#include "files/metadata_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/fs.hpp"

namespace quenlow {

namespace {

AppError metadata_too_large(const std::filesystem::path& path) {
  return error_new("manifest_size", path_display(path) + " exceeds the 16 MB metadata limit.");
}

// Reads to the end, but never more than the limit plus one byte. Answers 0,
// or the errno of a failed read.
int metadata_bytes_read(int fd, std::uint64_t size_hint, std::string& bytes) {
  constexpr std::uint64_t cap = kMetadataLimit + 1;
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size_hint + 1, cap)));
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (used >= cap) break;
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, std::max<std::uint64_t>(bytes.size() * 2, 65536))));
    }
    const std::size_t asked = bytes.size() - used;
    ssize_t n = ::read(fd, bytes.data() + used, asked);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    // A short read that stops at the size fstat gave is the end of a regular
    // file: one read call fewer per file, thousands of them per start-up.
    if (static_cast<std::size_t>(n) < asked && used == size_hint) break;
  }
  bytes.resize(used);
  return 0;
}

}  // namespace

AppError metadata_json_error(const std::filesystem::path& path, std::string_view error) {
  return error_new("invalid_json", "Invalid JSON in " + path_display(path) + ": " + std::string(error));
}

namespace {

// One open and one fstat: inspection reads thousands of these files, so the
// descriptor keeps O_NONBLOCK (it changes nothing for a regular file) rather
// than paying two more calls to clear it. `path` is only called to name the
// file in an error.
template <class PathOf>
Result<std::string> metadata_file_read_at(int dir_fd, const char* relative, const PathOf& path_of) {
  int raw;
  do {
    raw = ::openat(dir_fd, relative, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(error_from_io("read", path_of(), errno));
  UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(error_from_io("inspect", path_of(), errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(error_from_io("read", path_of(), EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(error_from_io_text("read", path_of(), "not a regular file"));
  if (static_cast<std::uint64_t>(st.st_size) > kMetadataLimit) return std::unexpected(metadata_too_large(path_of()));

  std::string bytes;
  if (int error = metadata_bytes_read(fd.get(), static_cast<std::uint64_t>(st.st_size), bytes))
    return std::unexpected(error_from_io("read", path_of(), error));
  fd.reset();
  if (bytes.size() > kMetadataLimit)
    return std::unexpected(error_new("manifest_size", "Metadata changed while being read and exceeds the size limit."));
  return bytes;
}

}  // namespace

Result<std::string> metadata_file_read(const std::filesystem::path& path) {
  return metadata_file_read_at(AT_FDCWD, path.c_str(), [&]() -> const std::filesystem::path& { return path; });
}

Result<json::Value> metadata_json_parse(std::string_view bytes, const std::filesystem::path& path) {
  // A byte-order mark is refused by the reader like any other byte before the value.
  auto value = json::from_json<json::Value>(bytes);
  if (!value) return std::unexpected(metadata_json_error(path, value.error().message));
  return std::move(*value);
}

Result<json::Value> metadata_json_read(const std::filesystem::path& path) {
  std::string bytes = TRY(metadata_file_read(path));
  return metadata_json_parse(bytes, path);
}

Result<json::Value> metadata_json_read_at(int dir_fd, const std::filesystem::path& relative, const std::filesystem::path& path) {
  std::string bytes = TRY(
      metadata_file_read_at(dir_fd, relative.c_str(), [&]() -> const std::filesystem::path& { return path; }));
  return metadata_json_parse(bytes, path);
}

Result<json::Value> metadata_json_read_below(int dir_fd, const std::filesystem::path& folder, const std::string& relative) {
  // The full path is only put together when a message needs it.
  std::optional<std::filesystem::path> path;
  auto path_of = [&]() -> const std::filesystem::path& {
    if (!path) path = folder / relative;
    return *path;
  };
  std::string bytes = TRY(metadata_file_read_at(dir_fd, relative.c_str(), path_of));
  auto value = json::from_json<json::Value>(bytes);
  if (!value) return std::unexpected(metadata_json_error(path_of(), value.error().message));
  return std::move(*value);
}

bool package_id_valid(std::string_view text) {
  if (text.empty() || text.size() > 214) return false;
  if (text[0] < 'a' || text[0] > 'z') return false;
  if (text.find("..") != std::string_view::npos) return false;
  for (char c : text) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace quenlow
