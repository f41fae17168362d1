/*
 * Decides whether a signed release description may be used. The key text becomes a trust record
 * with a fingerprint. An envelope is then checked against that key, and only after the signature
 * holds are the payload bytes read as a release and its fields tested. The installer signature
 * named inside goes through the same parser as the envelope's own, then has to name the trusted
 * key and the release version. The first failed check ends the work with its own error.
 */
#include "updates/release_verify.hpp"

#include <openssl/evp.h>

#include "core/semver/semver.hpp"
#include "core/text.hpp"
#include "files/file_helpers.hpp"
#include "updates/release_key_text.hpp"

namespace quenlow {

namespace {

AppError signature_invalid() { return error_new("update_signature", "The release signature is invalid."); }
AppError channel_mismatch() { return error_new("update_version", "This release version does not match the selected channel."); }

// Reads exactly count decimal digits from position at, so "07" gives 0 * 10 + 0, then 0 * 10 + 7 =
// 7. A sign, a space or too short a text fails, and value is meaningful only after true.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool hex64(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

bool rfc3339_valid(std::string_view t) {
  int year, month, day, hour, minute, second;
  // Twenty characters is the shortest full form, as in "2024-02-29T12:30:00Z". Testing the length
  // first keeps the fixed positions below, and position 19, inside the text.
  if (t.size() < 20 || !digits(t, 0, 4, year) || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-' ||
      !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(t, 11, 2, hour) || t[13] != ':' ||
      !digits(t, 14, 2, minute) || t[16] != ':' || !digits(t, 17, 2, second))
    return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  // Century years are leap years only when 400 divides them: 2000 has a 29 February, 1900 has
  // none.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  // Second 60 is let through because RFC 3339 allows leap seconds.
  if (hour > 23 || minute > 59 || second > 60) return false;
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    std::size_t start = ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    // A dot has to be followed by at least one digit, so "12:30:00.Z" is refused.
    if (at == start) return false;
  }
  if (at == t.size()) return false;
  if (t[at] == 'Z' || t[at] == 'z') return at + 1 == t.size();
  if (t[at] != '+' && t[at] != '-') return false;
  int offset_hour, offset_minute;
  // An offset such as "+02:00" is six characters and has to end the text. The length is compared
  // first, so the colon at position at + 3 is read only when it exists.
  return at + 6 == t.size() && digits(t, at + 1, 2, offset_hour) && t[at + 3] == ':' &&
         digits(t, at + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

Result<ReleaseTrust> release_trust_from_text(std::string_view key_text) {
  auto key = minisign::public_key_parse(key_text);
  if (!key) return std::unexpected(error_new("update_key", "The update verification key is invalid."));
  // The fingerprint hashes the whole key text, not the parsed key. Any edit to that text, even one
  // that leaves the key the same, makes saved reviews stale.
  return ReleaseTrust{sha256_hex(key_text), *key, false};
}

Result<ReleaseTrust> release_trust_load() { return release_trust_from_text(release_key_text()); }

Result<minisign::Signature> release_signature_parse(std::string_view text) {
  // The size is limited before trimming and decoding, so an oversized text costs no further work.
  // Every failure here gives the same error, whichever step refused the text.
  if (text.size() > kSignatureMaxBytes) return std::unexpected(signature_invalid());
  std::string trimmed = unicode_trim(text);
  auto decoded = minisign::base64_decode_strict(trimmed);
  if (!decoded || !utf8_is_valid(*decoded)) return std::unexpected(signature_invalid());
  auto signature = minisign::signature_parse(*decoded);
  if (!signature) return std::unexpected(signature_invalid());
  return std::move(*signature);
}

Result<minisign::Signature> installer_signature_check(const ReleaseTrust& trust, std::string_view signature_text,
                                                      std::string_view version) {
  minisign::Signature signature = TRY(release_signature_parse(signature_text));
  const std::string& comment = signature.trusted_comment;
  // For version 1.4.0 the trusted comment has to end with a tab and "version:1.4.0". The leading
  // tab keeps a longer field name with the same ending from matching, and the end anchor rules out
  // "1.4.0-beta". The second form holds a backslash and a "t" in place of the tab character.
  std::string tab_form = "\tversion:" + std::string(version);
  std::string escaped_form = "\\tversion:" + std::string(version);
  if (!comment.ends_with(tab_form) && !comment.ends_with(escaped_form))
    return std::unexpected(
        error_new("update_version_signature", "The installer signature does not bind this release version."));
  // This compares what the signature says about itself; no installer bytes are read here.
  if (signature.key_id != trust.key.key_id || signature.algorithm != minisign::Algorithm::prehashed)
    return std::unexpected(error_new("update_signature", "A prehashed installer signature from Quenlow is required."));
  return signature;
}

Result<Release> release_envelope_verify(const SignedEnvelope& envelope, const ReleaseTrust& trust, Channel channel) {
  // The limit applies to the Base64 text, before it is decoded.
  if (envelope.payload.size() > kPayloadMaxBytes)
    return std::unexpected(error_new("update_size", "The signed release description is too large."));
  auto payload = minisign::base64_decode_strict(envelope.payload);
  if (!payload) return std::unexpected(error_new("update_manifest", "The signed release description is invalid."));
  minisign::Signature signature = TRY(release_signature_parse(envelope.signature));
  // The signature covers the decoded bytes, and the JSON is parsed only after this passes. Keep
  // that order, so that the reader never sees unsigned input.
  if (!minisign::verify_prehashed(trust.key, signature, *payload))
    return std::unexpected(
        error_new("update_signature", "This release description was not signed by Quenlow's trusted release key."));

  auto read = release_deserialize(*payload);
  if (!read)
    return std::unexpected(error_new(
        "update_manifest", "The signed release description could not be read: " + read.error().message));
  Release release = std::move(*read);
  // A good signature is not enough: a release signed with the same key for the other channel or
  // another target would pass it too.
  if (release.formatVersion != 1 || release.application != kReleaseApplication || release.target != kReleaseTarget ||
      release.channel != channel)
    return std::unexpected(
        error_new("update_identity", "This release is for a different application, platform or channel."));
  auto version = semver::version_parse(release.version);
  if (!version || release.version.size() > semver::kVersionMaxBytes)
    return std::unexpected(error_new("update_version", "The signed release version is invalid."));
  // Only the canonical spelling of a version goes on, since this same text is later matched
  // against the installer signature and used in the staged file name.
  if (semver::version_canonical(*version) != release.version) return std::unexpected(channel_mismatch());
  // The rule is one-sided: stable refuses prereleases, while beta takes versions with or without a
  // prerelease part.
  if (channel == Channel::stable && semver::version_has_prerelease(*version)) return std::unexpected(channel_mismatch());
  if (!rfc3339_valid(release.publishedAt))
    return std::unexpected(error_new("update_date", "The signed release date is invalid."));
  if (release.notes.size() > kNotesMaxBytes || release.asset.bytes < kInstallerMinBytes ||
      release.asset.bytes > kInstallerMaxBytes || !hex64(release.asset.sha256))
    return std::unexpected(error_new("update_manifest", "The signed release metadata is outside the supported limits."));
  TRYV(release_address_check(release.asset.url));
  TRYV(installer_signature_check(trust, release.asset.signature, release.version));
  return release;
}

}  // namespace quenlow
