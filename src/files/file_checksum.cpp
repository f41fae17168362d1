/*
 * Computes SHA-256 digests of memory and of files as lower-case hex. file_checksum_compute opens
 * the path and passes the descriptor to file_checksum_compute_fd, which feeds OpenSSL one piece at
 * a time, so memory use does not grow with the file.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/text.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"

namespace quenlow {

namespace {
constexpr std::size_t kChecksumPiece = 131072;
}

const EVP_MD* sha256_digest_type() {
  // The static is set once, even with several threads calling, and kept for the life of the
  // process. If the fetch fails, each call answers EVP_sha256() instead.
  static EVP_MD* const type = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return type ? type : EVP_sha256();
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &size, sha256_digest_type(), nullptr);
  return hex_lower(out, size);
}

Result<std::string> file_checksum_compute(const std::filesystem::path& path) {
  UniqueFd fd = TRY(file_open_read(path, "read checksum"));
  return file_checksum_compute_fd(fd.get(), path);
}

Result<std::string> file_checksum_compute_fd(int fd, const std::filesystem::path& path) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), sha256_digest_type(), nullptr) != 1)
    return std::unexpected(error_from_io_text("read checksum", path, "SHA-256 is not available"));

  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kChecksumPiece);
  for (off_t offset = 0;;) {
    // pread works from the local offset and leaves the descriptor's own alone. Adding n, not the
    // piece size, makes a short read continue where it stopped.
    ssize_t n = ::pread(fd, buffer.get(), kChecksumPiece, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_from_io("read checksum", path, errno));
    }
    if (n == 0) break;
    offset += n;
    EVP_DigestUpdate(digest.get(), buffer.get(), static_cast<std::size_t>(n));
  }

  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(digest.get(), out, &size);
  return hex_lower(out, size);
}

}  // namespace quenlow
