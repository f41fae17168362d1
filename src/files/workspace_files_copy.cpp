/*
 * Copies the files that a backup listing selects, one at a time, and uses a second listing to
 * notice changes made meanwhile. workspace_files_copy drives the work: it makes folders, calls
 * file_copy for files and reports progress after each entry. copy_list is used for both listings,
 * so they follow the same switches and their refusals are worded for a copy. The operation is
 * asked for a cancel before each entry and before each piece.
 */
#include "files/workspace_files_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "files/file_helpers.hpp"
#include "platform/fs.hpp"

namespace quenlow {

namespace {

// Also the most that is read and written between two cancel checks.
constexpr std::size_t kCopyPiece = 131072;

Result<void> copied_folders_create(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(error_from_io("create copied directory", folder, ec));
  return ok();
}

// The walk is the one a checkpoint makes; its refusals name what is made here.
AppError copy_refusal(AppError error) {
  // Must equal the start of the listing's own message. The rest of that message, after this
  // prefix, is carried over; with another wording the message stays as it came.
  constexpr std::string_view link_text = "A checkpoint cannot include symbolic links: ";
  if (error.code == "vault_size")
    error.message = "This workspace contains too many files for one copy.";
  else if (error.code == "vault_special_file")
    error.message = "Special files cannot be included in a copy.";
  else if (error.code == "vault_symlink" && error.message.starts_with(link_text))
    error.message = "A copy cannot include symbolic links: " + error.message.substr(link_text.size());
  // Only the sentence was changed; callers still see the listing's error code.
  return error;
}

Result<std::vector<WorkspaceFile>> copy_list(const std::filesystem::path& source, const BackupSwitches& switches,
                                             OperationEntry& operation) {
  auto listed = workspace_files_list(source, switches, operation);
  if (!listed) return std::unexpected(copy_refusal(std::move(listed.error())));
  return listed;
}

}  // namespace

Result<std::uint64_t> file_copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                                OperationEntry& operation) {
  UniqueFd in = TRY(file_open_read(source, "open source"));
  // O_EXCL makes an existing name fail, a symbolic link included, so nothing already there is
  // written to.
  UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) return std::unexpected(error_from_io("create copied file", destination, errno));
  std::vector<char> buffer(kCopyPiece);
  std::uint64_t copied = 0;
  for (;;) {
    if (operation_cancel_requested(operation)) return std::unexpected(operation_cancelled_error());
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_from_io("read source", source, errno));
    }
    if (n == 0) break;
    // write may take fewer bytes than it was given. If 131072 were read and 100000 written, the
    // next round writes the remaining 31072 from that offset.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(error_from_io("write copy", destination, errno));
      }
      done += w;
    }
    copied += static_cast<std::uint64_t>(n);
  }
  // Some write errors appear only at the flush, so the copy counts as done only after it.
  if (::fsync(out.get()) != 0) return std::unexpected(error_from_io("flush copy", destination, errno));
  return copied;
}

Result<void> workspace_files_copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                                  const BackupSwitches& switches, OperationEntry& operation,
                                  const FilesCopyChanged& changed) {
  std::vector<WorkspaceFile> listed = TRY(copy_list(source, switches, operation));
  std::uint64_t bytes = 0;
  std::uint64_t done = 0;
  for (const auto& entry : listed) {
    if (operation_cancel_requested(operation)) return std::unexpected(operation_cancelled_error());
    std::filesystem::path target = destination / TRY(relative_path_sanitize(entry.relative));
    if (entry.directory) {
      TRYV(copied_folders_create(target));
    } else {
      // Makes the parent even when the listing has not named it before the file; a folder that
      // already exists is no error.
      TRYV(copied_folders_create(target.parent_path()));
      bytes += TRY(file_copy(entry.path, target, operation));
    }
    ++done;
    TRYV(operation_progress_set(operation, "copying", done, listed.size(), bytes, "Copying " + entry.relative));
  }
  // Taken after the last file, so that a change during the copying shows as a difference from the
  // first list.
  std::vector<WorkspaceFile> again = TRY(copy_list(source, switches, operation));
  if (!file_lists_equal(listed, again)) return std::unexpected(error_new(changed.code, changed.message));
  return ok();
}

}  // namespace quenlow
