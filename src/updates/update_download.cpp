#include "updates/update_download.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "updates/installer_verify.hpp"

namespace quenlow {

namespace {

// The temporary download: deleted on every way out but the final rename.
class TemporaryDownload {
 public:
  TemporaryDownload(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~TemporaryDownload() {
    fd_.reset();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }
  void kept() { path_.clear(); }

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
};

Result<std::unique_ptr<TemporaryDownload>> temporary_create(const std::filesystem::path& folder) {
  for (int attempt = 0;; ++attempt) {
    std::string name = TRY(temp_name_draw());
    std::filesystem::path path = folder / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return std::make_unique<TemporaryDownload>(path, fd);
    if (errno == EINTR || (errno == EEXIST && attempt < 16)) continue;
    return std::unexpected(error_from_io("prepare signed installer", folder, errno));
  }
}

Result<void> write_all(const TemporaryDownload& file, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(file.fd(), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_from_io("write update download", file.path(), errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return ok();
}

void folder_flush(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<std::filesystem::path> staged_installer_path(const Store& store, std::string_view id, std::string_view version) {
  return data_path_resolve(store, "updates/staged/" + std::string(id) + "/Quenlow_" + std::string(version) + "_x86_64-setup");
}

Result<std::filesystem::path> update_download_run(Store& store, std::string_view id, OperationEntry& operation,
                                                  const HttpOptions& options) {
  CancelCheck cancelled = [&operation] { return operation_cancel_requested(operation); };
  ReviewedRelease reviewed = TRY(update_review_load(store, id));
  const Release& release = reviewed.release;
  std::filesystem::path staged = TRY(staged_installer_path(store, id, release.version));

  if (path_entry_read(staged)) {
    TRYV(installer_verify(staged, release, reviewed.trust, cancelled));
    return staged;
  }

  std::filesystem::path folder = staged.parent_path();
  TRYV(folder_create_private(folder, "prepare update staging"));
  // Only one update download runs at a time, so a temporary file here is
  // what an earlier download of this review left when the process ended.
  temp_files_sweep(folder);
  auto download = TRY(temporary_create(folder));

  url::Url address = TRY(release_address_check(release.asset.url));
  auto response = release_request(address, {}, options);
  if (!response) return std::unexpected(release_request_error(response.error()));
  const std::uint64_t signed_size = release.asset.bytes;
  if (auto declared = response->content_length(); declared && *declared != signed_size)
    return std::unexpected(error_new("update_integrity", "The installer response has an unexpected size."));

  const std::string downloading = "Downloading Quenlow " + release.version;
  std::vector<char> buffer(kInstallerReadPiece, '\0');
  std::uint64_t total = 0;
  for (;;) {
    if (cancelled()) return std::unexpected(operation_cancelled_error());
    auto n = response->read(buffer.data(), buffer.size());
    if (!n) {
      // A cancel requested while the read waited wins over the broken read.
      if (cancelled()) return std::unexpected(operation_cancelled_error());
      return std::unexpected(error_new_formatted("update_network", n.error().message));
    }
    if (*n == 0) break;
    total += *n;
    if (total > signed_size) return std::unexpected(error_new("update_size", "The download exceeds its signed size."));
    TRYV(write_all(*download, buffer.data(), *n));
    TRYV(operation_progress_set(operation, "downloading", total, signed_size, total, downloading));
  }
  if (::fsync(download->fd()) != 0)
    return std::unexpected(error_from_io("flush update download", download->path(), errno));
  download->close();

  TRYV(operation_progress_set(operation, "verifying", total, signed_size, total, "Verifying Quenlow's installer signature"));
  TRYV(installer_verify(download->path(), release, reviewed.trust, cancelled));
  TRYV(update_review_load(store, id));
  TRYV(operation_commit_begin(operation));

  if (::renameat2(AT_FDCWD, download->path().c_str(), AT_FDCWD, staged.c_str(), RENAME_NOREPLACE) != 0)
    return std::unexpected(error_from_persist("retain verified installer", staged, errno));
  download->kept();
  folder_flush(folder);
  return staged;
}

}  // namespace quenlow
