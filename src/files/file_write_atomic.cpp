#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/ids.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"

namespace quenlow {

namespace {

constexpr int kNameAttempts = 65536;
constexpr std::string_view kNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// ".tmp" and six letters or digits, drawn without bias (62 does not divide 256).
Result<std::string> temp_name_draw() {
  std::string name = ".tmp";
  while (name.size() < 10) {
    unsigned char bytes[16];
    TRYV(random_fill(bytes, sizeof bytes));
    for (unsigned char byte : bytes) {
      if (byte >= 248) continue;
      name += kNameAlphabet[byte % 62];
      if (name.size() == 10) break;
    }
  }
  return name;
}

struct StagedFile {
  UniqueFd fd;
  std::filesystem::path path;
};

Result<StagedFile> temp_file_create(const std::filesystem::path& parent, mode_t mode) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto name = temp_name_draw();
    if (!name) return std::unexpected(error_from_io_text("stage file", parent, name.error().message));
    std::filesystem::path path = parent / *name;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return StagedFile{UniqueFd(fd), std::move(path)};
    if (errno == EEXIST || errno == EINTR) continue;
    return std::unexpected(error_from_io("stage file", parent, errno));
  }
  return std::unexpected(error_from_io_text("stage file", parent, "too many temporary files exist"));
}

int write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

// Makes the rename itself durable. Some file systems cannot sync a folder;
// the new contents are already on disk, so that is not a failure.
void folder_sync(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<void> file_write_atomic(const std::filesystem::path& target, std::string_view contents) {
  if (!target.has_filename() || !target.has_parent_path() || !target.has_relative_path())
    return std::unexpected(error_new("file_path", "The file needs a parent folder."));
  const std::filesystem::path parent = target.parent_path();

  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(error_from_io("create directory", parent, ec));

  // A replaced file keeps its permission bits; a new one is private to the user.
  struct stat existing {};
  bool replacing = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  mode_t mode = replacing ? (existing.st_mode & 0777) : 0600;

  StagedFile staged = TRY(temp_file_create(parent, 0600));
  auto discard = [&] {
    staged.fd.reset();
    ::unlink(staged.path.c_str());
  };

  // fchmod, unlike the open mode, is not narrowed by the umask.
  if (replacing && ::fchmod(staged.fd.get(), mode) != 0) {
    int error = errno;
    discard();
    return std::unexpected(error_from_io("stage file", parent, error));
  }
  if (int error = write_all(staged.fd.get(), contents); error != 0) {
    discard();
    return std::unexpected(error_from_io("write file", target, error));
  }
  if (::rename(staged.path.c_str(), target.c_str()) != 0) {
    int error = errno;
    discard();
    return std::unexpected(error_from_persist("replace file", target, error));
  }
  staged.fd.reset();
  folder_sync(parent);
  return {};
}

}  // namespace quenlow
