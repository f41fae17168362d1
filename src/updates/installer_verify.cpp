/*
 * Checks an installer against a signed release in one read: each piece feeds a SHA-256 digest and
 * the minisign verifier while the size is counted and the first bytes are kept for the file type
 * check. installer_verify opens a path and hands the descriptor to installer_verify_fd, which
 * holds the loop. release_files_verify first reads and verifies a release description, then puts
 * the installer through the same check.
 */
#include "updates/installer_verify.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/text.hpp"
#include "platform/fs.hpp"

namespace quenlow {

namespace {

constexpr unsigned char kElfMagic[4] = {0x7F, 'E', 'L', 'F'};

// Size, hash and file type share this one error, so a caller cannot tell from it which of them
// failed.
AppError mismatch() {
  return error_new("update_integrity", "The installer does not match the signed release size, hash or file type.");
}

}  // namespace

Result<void> installer_verify_fd(int fd, const std::filesystem::path& path, const Release& release,
                                 const ReleaseTrust& trust, const CancelCheck& cancelled) {
  // Checked here as well as in installer_verify, because a caller with its own descriptor comes
  // straight to this function.
  minisign::Signature signature = TRY(installer_signature_check(trust, release.asset.signature, release.version));
  auto verifier = minisign::PrehashedVerifier::start(trust.key, signature);
  if (!verifier) return std::unexpected(error_new("update_signature", "The installer signature could not be read."));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(error_new("update_signature", "The installer signature could not be read."));

  std::vector<unsigned char> buffer(kInstallerReadPiece);
  unsigned char header[64];
  std::size_t header_size = 0;
  std::uint64_t total = 0;
  for (;;) {
    if (cancelled && cancelled()) return std::unexpected(error_new("cancelled", "The operation was cancelled."));
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_from_io("verify signed installer", path, errno));
    }
    if (n == 0) break;
    // Counted before hashing, so a file that is too long or still growing ends the pass within one
    // piece of the declared size.
    total += static_cast<std::uint64_t>(n);
    if (total > release.asset.bytes)
      return std::unexpected(error_new("update_integrity", "The installer is larger than the signed release declares."));
    // A read may return fewer bytes than asked, so the header fills across reads: after a first
    // read of 10 bytes the next adds at most 54. Once 64 are held, take is 0.
    std::size_t take = std::min<std::size_t>(sizeof header - header_size, static_cast<std::size_t>(n));
    std::memcpy(header + header_size, buffer.data(), take);
    header_size += take;
    EVP_DigestUpdate(sha.get(), buffer.data(), static_cast<std::size_t>(n));
    verifier->update(buffer.data(), static_cast<std::size_t>(n));
  }
  // A file that is too long was refused in the loop; this catches one that is too short.
  if (total != release.asset.bytes) return std::unexpected(mismatch());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  // The computed digest is lower-case hex, so the release's value is folded to accept upper-case
  // digits.
  if (EVP_DigestFinal_ex(sha.get(), digest, &digest_size) != 1 ||
      hex_lower(digest, digest_size) != ascii_lower(release.asset.sha256))
    return std::unexpected(mismatch());
  if (header_size < sizeof kElfMagic || std::memcmp(header, kElfMagic, sizeof kElfMagic) != 0)
    return std::unexpected(mismatch());
  if (!verifier->finish())
    return std::unexpected(error_new("update_signature", "The installer signature did not verify. It cannot be installed."));
  return ok();
}

Result<void> installer_verify(const std::filesystem::path& path, const Release& release, const ReleaseTrust& trust,
                              const CancelCheck& cancelled) {
  // The signature is checked before the file is opened.
  TRYV(installer_signature_check(trust, release.asset.signature, release.version));
  UniqueFd fd = TRY(file_open_read(path, "open signed installer"));
  return installer_verify_fd(fd.get(), path, release, trust, cancelled);
}

Result<VerifiedRelease> release_files_verify(const std::filesystem::path& release_file,
                                             const std::filesystem::path& installer_file, Channel channel) {
  ReleaseTrust trust = TRY(release_trust_load());
  UniqueFd fd = TRY(file_open_read(release_file, "open signed release"));
  std::string bytes;
  char buffer[65536];
  // Reads at most one byte past the limit. With exactly kPayloadMaxBytes held, the next read asks
  // for 1 byte: end of file means the size fits, while a byte takes it over the limit and ends the
  // loop.
  while (bytes.size() <= kPayloadMaxBytes) {
    ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, kPayloadMaxBytes + 1 - bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_from_io("read signed release", release_file, errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  fd.reset();
  if (bytes.size() > kPayloadMaxBytes)
    return std::unexpected(error_new("update_size", "The release description is too large."));
  auto envelope = signed_envelope_deserialize(bytes);
  if (!envelope) return std::unexpected(error_new("update_manifest", envelope.error().message));
  Release release = TRY(release_envelope_verify(*envelope, trust, channel));
  // The size, hash and signature used here come from the release that the envelope check returned,
  // so this step must follow it.
  TRYV(installer_verify(installer_file, release, trust));
  return VerifiedRelease{release.version, release.channel, release.target, release.asset.bytes, release.asset.sha256};
}

}  // namespace quenlow
