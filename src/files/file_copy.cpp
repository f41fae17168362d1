/*
 * Copies single files and whole lists of entries. file_list_copy sanitizes each relative path,
 * creates the folders it needs, has file_copy move the contents and then reports progress. The
 * first cancel, failure or error from the callback ends the run.
 */
#include "files/file_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/cancelled.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "platform/temp_file.hpp"

namespace quenlow {

namespace {

constexpr std::size_t kCopyPiece = 131072;

Result<void> copied_folders_create(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(error_from_io("create copied directory", folder, ec));
  return ok();
}

}  // namespace

Result<std::uint64_t> file_copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                                const CopyCancelled& cancelled) {
  UniqueFd in = TRY(file_open_read(source, "open source"));
  // O_EXCL makes an existing destination an error, a link included. The mode is 0666 less the
  // umask; the source's mode is not carried over.
  UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return std::unexpected(error_from_io("create copied file", destination, errno));
  std::vector<char> buffer(kCopyPiece);
  std::uint64_t copied = 0;
  for (;;) {
    if (cancelled()) return std::unexpected(error_cancelled());
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_from_io("read source", source, errno));
    }
    if (n == 0) break;
    if (int error = fd_write_all(out.get(), buffer.data(), static_cast<std::size_t>(n)); error != 0)
      return std::unexpected(error_from_io("write copy", destination, error));
    copied += static_cast<std::uint64_t>(n);
  }
  // Write errors the kernel held back surface here, before the copy counts as done.
  if (::fsync(out.get()) != 0) return std::unexpected(error_from_io("flush copy", destination, errno));
  return copied;
}

Result<void> file_list_copy(const std::vector<WorkspaceFile>& listed, const std::filesystem::path& destination,
                            const CopyCancelled& cancelled, const CopyProgress& progress) {
  std::uint64_t bytes = 0;
  std::uint64_t done = 0;
  for (const auto& entry : listed) {
    if (cancelled()) return std::unexpected(error_cancelled());
    // Sanitized before the join, so a refused path stops the run before anything is created for
    // it.
    std::filesystem::path target = destination / TRY(relative_path_sanitize(entry.relative));
    if (entry.directory) {
      TRYV(copied_folders_create(target));
    } else {
      // The list may name a file before its folder, or without it; folders that already exist are
      // no error.
      TRYV(copied_folders_create(target.parent_path()));
      bytes += TRY(file_copy(entry.path, target, cancelled));
    }
    ++done;
    // done already counts this entry, so the last call has done equal to total. An empty list
    // makes no call and succeeds.
    TRYV(progress(done, listed.size(), bytes, entry.relative));
  }
  return ok();
}

}  // namespace quenlow
