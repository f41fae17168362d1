#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "core/ids.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "platform/fs_tree.hpp"

namespace quenlow {

namespace {

constexpr int kNameAttempts = 65536;
constexpr std::string_view kNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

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

namespace {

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
  return 0;
}

int flush_fd(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

void staged_discard(StagedFile& staged) {
  staged.fd.reset();
  ::unlink(staged.path.c_str());
}

// The temporary file beside `target`, holding the contents (not yet flushed).
Result<StagedFile> file_stage(const std::filesystem::path& target, std::string_view contents, bool private_file) {
  if (!target.has_filename() || !target.has_parent_path() || !target.has_relative_path())
    return std::unexpected(error_new("file_path", "The file needs a parent folder."));
  const std::filesystem::path parent = target.parent_path();

  if (private_file) {
    TRYV(folder_create_private(parent));
  } else {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(error_from_io("create directory", parent, ec));
  }

  // A replaced file keeps its permission bits unless it must be private;
  // a new one is private to the user.
  mode_t mode = 0600;
  bool replacing = false;
  if (!private_file) {
    struct stat existing {};
    replacing = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    if (replacing) mode = existing.st_mode & 0777;
  }

  StagedFile staged = TRY(temp_file_create(parent, 0600));
  // fchmod, unlike the open mode, is not narrowed by the umask.
  if ((replacing || private_file) && ::fchmod(staged.fd.get(), mode) != 0) {
    int error = errno;
    staged_discard(staged);
    return std::unexpected(error_from_io("stage file", parent, error));
  }
  if (int error = write_all(staged.fd.get(), contents); error != 0) {
    staged_discard(staged);
    return std::unexpected(error_from_io("write file", target, error));
  }
  return staged;
}

Result<void> staged_rename(StagedFile& staged, const std::filesystem::path& target) {
  if (::rename(staged.path.c_str(), target.c_str()) != 0) {
    int error = errno;
    staged_discard(staged);
    return std::unexpected(error_from_persist("replace file", target, error));
  }
  staged.fd.reset();
  return {};
}

Result<void> write_atomic(const std::filesystem::path& target, std::string_view contents, bool private_file) {
  StagedFile staged = TRY(file_stage(target, contents, private_file));
  if (int error = flush_fd(staged.fd.get()); error != 0) {
    staged_discard(staged);
    return std::unexpected(error_from_io("write file", target, error));
  }
  TRYV(staged_rename(staged, target));
  folder_sync(target.parent_path());
  return {};
}

}  // namespace

Result<void> file_write_atomic(const std::filesystem::path& target, std::string_view contents) {
  return write_atomic(target, contents, false);
}

Result<void> file_write_private(const std::filesystem::path& target, std::string_view contents) {
  return write_atomic(target, contents, true);
}

struct AtomicWriteBatch::Pending {
  StagedFile staged;
  std::filesystem::path target;
};

AtomicWriteBatch::AtomicWriteBatch(bool private_files) : private_files_(private_files) {}

AtomicWriteBatch::~AtomicWriteBatch() {
  for (Pending& pending : pending_) staged_discard(pending.staged);
}

Result<void> AtomicWriteBatch::write(const std::filesystem::path& target, std::string_view contents) {
  StagedFile staged = TRY(file_stage(target, contents, private_files_));
  // Start the write-back now so the flushes in commit() find little to do.
  ::sync_file_range(staged.fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  pending_.push_back(Pending{std::move(staged), target});
  const std::filesystem::path parent = target.parent_path();
  if (std::find(folders_.begin(), folders_.end(), parent) == folders_.end()) folders_.push_back(parent);
  // Bounded, so a long batch does not run out of descriptors.
  if (pending_.size() >= kOpenLimit) return commit();
  return {};
}

Result<void> AtomicWriteBatch::commit() {
  // Every staged file is on disk before any of them replaces its target.
  for (Pending& pending : pending_) {
    if (int error = flush_fd(pending.staged.fd.get()); error != 0) {
      AppError failure = error_from_io("write file", pending.target, error);
      for (Pending& other : pending_) staged_discard(other.staged);
      pending_.clear();
      return std::unexpected(std::move(failure));
    }
  }
  std::optional<AppError> failure;
  for (Pending& pending : pending_) {
    if (failure) {
      staged_discard(pending.staged);
      continue;
    }
    if (auto renamed = staged_rename(pending.staged, pending.target); !renamed) failure = renamed.error();
  }
  pending_.clear();
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

Result<void> AtomicWriteBatch::finish() {
  auto committed = commit();
  // Renames done so far are made durable even when a later one failed.
  for (const std::filesystem::path& folder : folders_) folder_sync(folder);
  folders_.clear();
  return committed;
}

Result<void> folder_create_private(const std::filesystem::path& folder, std::string_view action) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return {};
  // Parents first, so every folder this call creates is made here, 0700.
  std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) TRYV(folder_create_private(parent, action));
  if (::mkdir(folder.c_str(), 0700) != 0) {
    int error = errno;
    if (error == EEXIST && std::filesystem::is_directory(folder, ec)) return {};
    return std::unexpected(error_from_io(action, folder, error));
  }
  // The umask may have narrowed the mode further than asked.
  ::chmod(folder.c_str(), 0700);
  return {};
}

bool temp_name_is_ours(std::string_view name) {
  if (name.size() != 10 || !name.starts_with(".tmp")) return false;
  for (char c : name.substr(4))
    if (kNameAlphabet.find(c) == std::string_view::npos) return false;
  return true;
}

std::size_t temp_files_sweep(const std::filesystem::path& folder) {
  int raw = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) return 0;
  UniqueDir listing(::fdopendir(raw));
  if (!listing) {
    ::close(raw);
    return 0;
  }
  const int folder_fd = ::dirfd(listing.get());
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing.get()))
    if (temp_name_is_ours(entry->d_name)) names.emplace_back(entry->d_name);
  std::size_t removed = 0;
  for (const std::string& name : names) {
    // Only ordinary files of this user: never a link, a folder or someone else's file.
    struct stat st {};
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::unlinkat(folder_fd, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace quenlow
