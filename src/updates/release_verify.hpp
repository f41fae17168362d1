// The trust anchor of the self-updater: the built-in release key, the
// verification of a signed release description for one channel, and the
// check of the installer signature a release names.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "updates/minisign.hpp"
#include "updates/release_records.hpp"

namespace quenlow {

// What this platform's releases are built for.
inline constexpr std::string_view kReleaseApplication = "app.quenlow.companion";
inline constexpr std::string_view kReleaseTarget = "linux-x86_64";
inline constexpr std::string_view kRunningVersion = "0.2.0";

inline constexpr std::size_t kPayloadMaxBytes = 1048576;
inline constexpr std::size_t kSignatureMaxBytes = 8192;
inline constexpr std::size_t kNotesMaxBytes = 65536;
inline constexpr std::uint64_t kInstallerMinBytes = 64;
inline constexpr std::uint64_t kInstallerMaxBytes = 268435456;

struct ReleaseTrust {
  std::string fingerprint;  // SHA-256 of the key text, 64 lower-case hex digits
  minisign::PublicKey key;
  bool development = false;
};

// Errors: "update_key".
Result<ReleaseTrust> release_trust_load();
// The same for a given key text (tests, the built-in one).
Result<ReleaseTrust> release_trust_from_text(std::string_view key_text);

// Errors: "update_signature" "The release signature is invalid.".
Result<minisign::Signature> release_signature_parse(std::string_view text);

// The verified release, or the first failure in the documented order.
Result<Release> release_envelope_verify(const SignedEnvelope& envelope, const ReleaseTrust& trust, Channel channel);

// A prehashed signature by the trusted key whose trusted comment binds the version.
Result<minisign::Signature> installer_signature_check(const ReleaseTrust& trust, std::string_view signature_text,
                                                      std::string_view version);

// Strict RFC 3339 date-time.
bool rfc3339_valid(std::string_view text);

}  // namespace quenlow
