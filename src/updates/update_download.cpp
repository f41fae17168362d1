/*
 * Fetches the installer of a saved review and gives it its final name only after verification. The
 * review is loaded and verified first, and its signed size bounds the transfer. Data goes to a
 * temporary file in the staging folder, which is flushed, verified and then published. Cancel
 * requests are looked at around each read and passed on to the verifier.
 */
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

  // An installer staged earlier spares the download but not the check. If it fails verification,
  // that error is returned and nothing is fetched.
  if (path_entry_read(staged)) {
    TRYV(installer_verify(staged, release, reviewed.trust, cancelled));
    return staged;
  }

  std::filesystem::path folder = staged.parent_path();
  TRYV(folder_create_private(folder, "prepare update staging"));
  // Only one update download runs at a time, so a temporary file here is
  // what an earlier download of this review left when the process ended.
  temp_files_sweep(folder);
  auto download = TRY(TempFile::create(folder, TempMode::private_, "prepare signed installer"));

  url::Url address = TRY(release_address_check(release.asset.url));
  auto response = release_request(address, {}, options);
  if (!response) return std::unexpected(release_request_error(response.error()));
  const std::uint64_t signed_size = release.asset.bytes;
  // A declared length that differs ends the download before any data is read. The header may be
  // absent, so the running total below is still needed.
  if (auto declared = response->content_length(); declared && *declared != signed_size)
    return std::unexpected(error_new("update_integrity", "The installer response has an unexpected size."));

  const std::string downloading = "Downloading Quenlow " + release.version;
  std::vector<char> buffer(kInstallerReadPiece, '\0');
  std::uint64_t total = 0;
  for (;;) {
    if (cancelled()) return std::unexpected(error_cancelled());
    auto n = response->read(buffer.data(), buffer.size());
    if (!n) {
      // A cancel requested while the read waited wins over the broken read.
      if (cancelled()) return std::unexpected(error_cancelled());
      return std::unexpected(error_new("update_network", n.error().message));
    }
    if (*n == 0) break;
    total += *n;
    // Tested before the write, so the file never grows past its signed size. With 1000 signed
    // bytes and reads of 600 and 500, the second makes 1100 and is refused unwritten.
    if (total > signed_size) return std::unexpected(error_new("update_size", "The download exceeds its signed size."));
    TRYV(download.write(std::string_view(buffer.data(), *n), download.path(), "write update download"));
    TRYV(operation_progress_set(operation, "downloading", total, signed_size, total, downloading));
  }
  TRYV(download.flush(download.path(), "flush update download"));
  download.close();

  TRYV(operation_progress_set(operation, "verifying", total, signed_size, total, "Verifying Quenlow's installer signature"));
  TRYV(installer_verify(download.path(), release, reviewed.trust, cancelled));
  // Loaded again only for its checks: the settings, key or review may have changed during a long
  // download, and the installer must not be published then.
  TRYV(update_review_load(store, id));
  // The commit begins after the last check and before the final name appears, so a failure here
  // leaves the installer unpublished.
  TRYV(operation_commit_begin(operation));

  TRYV(download.publish(staged, "retain verified installer", false));
  return staged;
}

}  // namespace quenlow
