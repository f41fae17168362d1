// Signed releases for the self-update tests: minisign (the reference tool)
// signs with the key pair made when the build was configured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "updates/release_records.hpp"

namespace quenlow::test {

std::filesystem::path update_test_dir();
std::string base64_encode(std::string_view bytes);
std::string sha256_hex_of(std::string_view bytes);

// A minisign signature file's text for `data`, by the test release key (or
// a fresh other key). `prehashed` false makes a plain (legacy) signature.
struct SignOptions {
  std::string trusted_comment = "timestamp:1";
  bool prehashed = true;
  bool other_key = false;
};
std::string minisign_sign(std::string_view data, const SignOptions& options = {});

// An installer of `size` bytes that begins with the ELF magic.
std::string installer_bytes(std::size_t size);

// A release whose every field passes; tweak, then sign with envelope().
struct ReleaseDraft {
  std::uint32_t formatVersion = 1;
  std::string application = "app.quenlow.companion";
  std::string channel = "stable";
  std::string version = "0.2.1";
  std::string target = "linux-x86_64";
  std::string publishedAt = "2026-05-01T12:00:00Z";
  std::string notes = "Fixes.";
  std::string url = "https://127.0.0.1/installer";
  std::uint64_t bytes = 0;    // 0: the installer's size
  std::string sha256;         // empty: the installer's digest
  std::string installer = installer_bytes(4096);
  SignOptions installer_signature{"timestamp:1\tversion:"};  // the version is appended
  bool bind_version = true;

  std::string payload_json() const;
  std::string installer_signature_text() const;  // Base64 of the signature file
};

// The envelope of a draft, its payload signed by the test key (or as told).
SignedEnvelope envelope_of(const ReleaseDraft& draft, const SignOptions& payload_signature = {});
std::string envelope_json(const SignedEnvelope& envelope);

}  // namespace quenlow::test
