// Proves an installer file is the one a verified release describes: exact
// size, SHA-256, executable header and the prehashed installer signature, in
// one streaming pass of 128 KiB pieces.
//
// On this platform the installer is an x86-64 ELF program, so the header
// check is the ELF magic where the Windows build checks "MZ".
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/error.hpp"
#include "updates/release_verify.hpp"

namespace quenlow {

inline constexpr std::size_t kInstallerReadPiece = 131072;

// Asked before every read; true ends the pass with "cancelled".
using CancelCheck = std::function<bool()>;

Result<void> installer_verify(const std::filesystem::path& path, const Release& release, const ReleaseTrust& trust,
                              const CancelCheck& cancelled = {});
// The same through a descriptor the caller opened (read from its current
// offset to the end); `path` names it in messages.
Result<void> installer_verify_fd(int fd, const std::filesystem::path& path, const Release& release,
                                 const ReleaseTrust& trust, const CancelCheck& cancelled = {});

// The summary --verify-update-files prints.
struct VerifiedRelease {
  std::string version;
  Channel channel = Channel::stable;
  std::string target;
  std::uint64_t bytes = 0;
  std::string sha256;
  QUENLOW_JSON(VerifiedRelease, Missing::Default, Unknown::Ignore, version, channel, target, bytes, sha256)
};

// Verifies a release description file and an installer file exactly as the
// updater would, with no data directory and no network.
Result<VerifiedRelease> release_files_verify(const std::filesystem::path& release_file,
                                             const std::filesystem::path& installer_file, Channel channel);

}  // namespace quenlow
