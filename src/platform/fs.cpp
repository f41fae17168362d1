/*
 * Wraps the POSIX calls for descriptors, path questions and bounded file reads. UniqueFd owns a
 * descriptor and closes it on early returns, which the reading functions rely on. Reads go through
 * file_open_read, which refuses anything but a regular file, and then through one template that
 * enforces the size limit for both buffer types.
 */
#include "platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

namespace quenlow {

// The source is left holding -1, so just one object closes the descriptor.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

// Follows links, so a link to a missing target counts as absent, as does a path that cannot be
// examined for some other reason.
bool path_present(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

void DirCloser::operator()(DIR* dir) const { ::closedir(dir); }

int UniqueFd::release() { return std::exchange(fd_, -1); }

// Closes the old descriptor first; passing the one already held would leave a closed number
// behind.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool path_is_absolute(const std::filesystem::path& path) { return path.is_absolute(); }

// Compares whole components as written: /a/bc is not within /a/b, while a path is within itself.
// Links and ".." are not resolved, so callers who care need canonical paths.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto a = inner.begin();
  for (auto b = outer.begin(); b != outer.end(); ++b, ++a) {
    if (b->empty()) continue;
    if (a == inner.end() || *a != *b) return false;
  }
  return true;
}

// Fails when any part of the path is missing. realpath allocates the result with malloc, hence the
// free deleter.
Result<std::filesystem::path> path_canonical(const std::filesystem::path& path, std::string_view action) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(error_from_io(action, path, errno));
  return std::filesystem::path(resolved.get());
}

static EntryKind entry_kind(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISLNK(mode)) return EntryKind::symlink;
  return EntryKind::special;
}

// Describes a link itself, not its target. The raw error code is returned so that a caller can
// tell a missing entry from other failures.
std::expected<EntryInfo, std::error_code> path_entry_read(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  using namespace std::chrono;
  auto since = seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec);
  return EntryInfo{entry_kind(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                   system_clock::time_point(duration_cast<system_clock::duration>(since))};
}

Result<UniqueFd> file_open_read(const std::filesystem::path& path, std::string_view action) {
  // O_NONBLOCK keeps open() from waiting for a FIFO writer; it is cleared
  // again once the file is known to be regular.
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(error_from_io(action, path, errno));
  UniqueFd fd(raw);
  struct stat st {};
  // Checks the opened descriptor, not the path, so a file swapped in meanwhile cannot pass for the
  // one being read.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(error_from_io(action, path, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(error_from_io(action, path, EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(error_from_io_text(action, path, "not a regular file"));
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(error_from_io(action, path, errno));
  return fd;
}

// Reads to the end of the file into a growing buffer that never exceeds the limit by more than one
// byte; filling that extra byte is how an oversized file is noticed.
template <class Buffer>
static Result<Buffer> read_limited(const std::filesystem::path& path, std::uint64_t limit,
                                   const std::function<AppError()>& too_large, std::string_view action) {
  UniqueFd fd = TRY(file_open_read(path, action));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(error_from_io(action, path, errno));
  // Refuses a file already too large before memory is reserved for it.
  if (static_cast<std::uint64_t>(st.st_size) > limit) return std::unexpected(too_large());

  // The size may change while reading: read until the end, at most one byte
  // past the limit.
  const std::uint64_t cap = limit < UINT64_MAX ? limit + 1 : limit;
  Buffer out;
  // The spare byte lets an unchanged file finish without growing: 100 bytes get a buffer of 101,
  // and the next read returns 0.
  out.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      if (used > limit) return std::unexpected(too_large());
      // With a limit of 100000 and a reported size of 0, the buffer goes from 1 to 65536 to 100001
      // bytes. If that fills up too, the check above returns too_large.
      std::size_t grown = std::min<std::uint64_t>(cap, std::max<std::uint64_t>(out.size() * 2, 65536));
      out.resize(grown);
    }
    ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
    if (n < 0) {
      // A read interrupted by a signal is repeated with nothing lost, as `used` has not moved.
      if (errno == EINTR) continue;
      return std::unexpected(error_from_io(action, path, errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > limit) return std::unexpected(too_large());
  // Cuts off the unused tail, so the buffer's size is the number of bytes read.
  out.resize(used);
  return out;
}

Result<std::string> file_read_limited(const std::filesystem::path& path, std::uint64_t limit,
                                      const std::function<AppError()>& too_large, std::string_view action) {
  return read_limited<std::string>(path, limit, too_large, action);
}

Result<LargeBuffer> file_read_limited_large(const std::filesystem::path& path, std::uint64_t limit,
                                            const std::function<AppError()>& too_large, std::string_view action) {
  return read_limited<LargeBuffer>(path, limit, too_large, action);
}

}  // namespace quenlow
