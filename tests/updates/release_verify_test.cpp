// minisign reading and verification against the minisign tool, the signed
// release checks in their order, and the installer's one-pass verification.
#include <gtest/gtest.h>

#include <atomic>

#include "support/paths.hpp"
#include "updates/installer_verify.hpp"
#include "updates/minisign.hpp"
#include "updates/release_verify.hpp"
#include "updates/update_support.hpp"

using namespace quenlow;
using test::ReleaseDraft;

namespace {

// Loads the trust afresh on each call. value() throws when loading fails, so a broken key ends the
// test there instead of showing up as a puzzling refusal later.
ReleaseTrust trust() { return release_trust_load().value(); }

// Reduces a verification to its error. Acceptance gives a default AppError with empty texts, so
// comparing with "" expects success, and expecting a real message also fails when the release is
// wrongly accepted. `payload` says how the description itself is signed; the installer's own
// signature is set up inside the draft.
AppError verify_error(const ReleaseDraft& draft, Channel channel = Channel::stable, const test::SignOptions& payload = {}) {
  auto verified = release_envelope_verify(test::envelope_of(draft, payload), trust(), channel);
  if (verified) return {};
  return verified.error();
}

}  // namespace

TEST(Minisign, StrictBase64) {
  using minisign::base64_decode_strict;
  EXPECT_EQ(base64_decode_strict("").value(), "");
  // One, two and three bytes take two, one and no padding characters, so these three lines cover
  // each way a Base64 text can end.
  EXPECT_EQ(base64_decode_strict("YQ==").value(), "a");
  EXPECT_EQ(base64_decode_strict("YWI=").value(), "ab");
  EXPECT_EQ(base64_decode_strict("YWJj").value(), "abc");
  // Strict means one spelling per value. "YR==" and "YWJ=" have the right length but leave
  // non-zero spare bits: R is 010001, and only its top two bits belong to the byte, so a lenient
  // decoder would also read "a". The others have missing, misplaced or repeated padding, white
  // space, or the URL alphabet's - and _.
  for (std::string bad : {"YQ", "YQ=", "YR==", "YWJ=", "Y Q==", "YQ==\n", "Y=Q=", "YQ==YQ==", "====", "YWJj\nYWJj", "YQ-_"})
    EXPECT_FALSE(base64_decode_strict(bad)) << bad;
}

TEST(Minisign, ReadsAndVerifiesWhatTheToolMakes) {
  auto key = minisign::public_key_parse(test::read_file(test::update_test_dir() / "release.pub"));
  ASSERT_TRUE(key);
  const std::string data = "some signed bytes";
  // The tab checks that the trusted comment is kept exactly, since release signatures separate the
  // fields in it with tabs.
  auto prehashed = minisign::signature_parse(test::minisign_sign(data, {"a\tb"}));
  ASSERT_TRUE(prehashed);
  EXPECT_EQ(prehashed->algorithm, minisign::Algorithm::prehashed);
  EXPECT_EQ(prehashed->trusted_comment, "a\tb");
  EXPECT_TRUE(minisign::verify_prehashed(*key, *prehashed, data));
  EXPECT_FALSE(minisign::verify_prehashed(*key, *prehashed, data + "x"));
  // Data and signature stay as they were and only the comment differs, so this refusal shows that
  // the trusted comment is authenticated too. The version binding of installers depends on that.
  auto changed_comment = *prehashed;
  changed_comment.trusted_comment = "a\tc";
  EXPECT_FALSE(minisign::verify_prehashed(*key, changed_comment, data));

  // A plain signature parses, and it comes from the right key over the right data, yet
  // verify_prehashed refuses it by its algorithm. Parsing alone therefore says nothing about
  // whether a signature is acceptable.
  auto plain = minisign::signature_parse(test::minisign_sign(data, {"c", false}));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->algorithm, minisign::Algorithm::plain);
  EXPECT_FALSE(minisign::verify_prehashed(*key, *plain, data));
  // The third option signs with a different key: well formed and prehashed, but not made by the
  // key in release.pub.
  auto other = minisign::signature_parse(test::minisign_sign(data, {"c", true, true}));
  ASSERT_TRUE(other);
  EXPECT_FALSE(minisign::verify_prehashed(*key, *other, data));

  std::string text = test::minisign_sign(data);
  // The first cut leaves just the untrusted comment line, the second text has a line too many, and
  // the key below is valid Base64 of only two bytes.
  EXPECT_FALSE(minisign::signature_parse(text.substr(0, text.find('\n'))));
  EXPECT_FALSE(minisign::signature_parse(text + "extra\n"));
  EXPECT_FALSE(minisign::public_key_parse("untrusted comment: x\nRWQ=\n"));
}

TEST(ReleaseTrust, BuiltInKeyAndFingerprint) {
  auto loaded = release_trust_load();
  ASSERT_TRUE(loaded);
  // The fingerprint is the SHA-256 of the key file's whole text, not of the decoded key, so a
  // change to any byte of that file changes it.
  EXPECT_EQ(loaded->fingerprint, test::sha256_hex_of(test::read_file(test::update_test_dir() / "release.pub")));
  EXPECT_FALSE(loaded->development);
  EXPECT_EQ(release_trust_from_text("not a key").error().code, "update_key");
}

TEST(ReleaseVerify, AcceptsAValidReleaseAndItsEdges) {
  ReleaseDraft draft;
  // 65536 characters is the longest text accepted for the notes; the refusal table below tries
  // 65537.
  draft.notes = std::string(65536, 'n');
  draft.sha256 = test::sha256_hex_of(draft.installer);
  // An upper-case digest is valid and comes back in the case in which it was signed, so code that
  // compares digests must not depend on case. The inner cast is needed because toupper is
  // undefined for negative char values.
  for (auto& c : draft.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto release = release_envelope_verify(test::envelope_of(draft), trust(), Channel::stable);
  ASSERT_TRUE(release) << release.error().message;
  EXPECT_EQ(release->version, "0.2.1");
  EXPECT_EQ(release->asset.sha256, draft.sha256);

  ReleaseDraft build_only;
  // Build metadata after "+" does not make a pre-release, so the stable channel takes this
  // version.
  build_only.version = "1.3.0+build.5";
  EXPECT_EQ(verify_error(build_only).code, "");
  ReleaseDraft beta;
  beta.channel = "beta";
  beta.version = "1.3.0-beta.1";
  EXPECT_EQ(verify_error(beta, Channel::beta).code, "");
  // White space around the Base64 text of a signature is ignored.
  auto envelope = test::envelope_of(ReleaseDraft{});
  envelope.signature = "  \n" + envelope.signature + "\n";
  EXPECT_TRUE(release_envelope_verify(envelope, trust(), Channel::stable));
}

TEST(ReleaseVerify, RefusesInOrder) {
  // Rows are filled by position. `channel` is the one the check asks for, which can differ from
  // the channel named in the draft.
  struct Case {
    std::string name;
    ReleaseDraft draft;
    Channel channel = Channel::stable;
    test::SignOptions payload_signature{};
    std::string message;
  };
  // Starts from a valid draft and applies one change, so that change alone explains the refusal.
  auto with = [](auto change) {
    ReleaseDraft d;
    change(d);
    return d;
  };
  const std::string not_signed = "This release description was not signed by Quenlow's trusted release key.";
  const std::string mismatch = "This release version does not match the selected channel.";
  const std::string limits = "The signed release metadata is outside the supported limits.";
  const std::string identity = "This release is for a different application, platform or channel.";
  // Similar faults end at different checks. A draft labelled beta but checked as stable fails on
  // identity, while a draft labelled stable with version 1.3.0-beta.1 passes identity and fails on
  // the version. The size rows sit just past an edge: 268435457 is 256 * 1024 * 1024 + 1.
  std::vector<Case> cases = {
      {"plain payload signature", {}, Channel::stable, {"c", false}, not_signed},
      {"other key", {}, Channel::stable, {"c", true, true}, not_signed},
      {"format 2", with([](auto& d) { d.formatVersion = 2; }), Channel::stable, {}, identity},
      {"windows target", with([](auto& d) { d.target = "windows-x86_64"; }), Channel::stable, {}, identity},
      {"beta release checked as stable", with([](auto& d) { d.channel = "beta"; }), Channel::stable, {}, identity},
      {"prerelease on stable", with([](auto& d) { d.version = "1.3.0-beta.1"; }), Channel::stable, {}, mismatch},
      {"leading v", with([](auto& d) { d.version = "v1.3.0"; }), Channel::stable, {}, mismatch},
      {"not a version", with([](auto& d) { d.version = "1.3"; }), Channel::stable, {}, "The signed release version is invalid."},
      {"bad date", with([](auto& d) { d.publishedAt = "2026-02-30T00:00:00Z"; }), Channel::stable, {}, "The signed release date is invalid."},
      {"notes too long", with([](auto& d) { d.notes = std::string(65537, 'n'); }), Channel::stable, {}, limits},
      {"63 bytes", with([](auto& d) { d.bytes = 63; }), Channel::stable, {}, limits},
      {"256 MiB + 1", with([](auto& d) { d.bytes = 268435457; }), Channel::stable, {}, limits},
      {"short digest", with([](auto& d) { d.sha256 = std::string(63, 'a'); }), Channel::stable, {}, limits},
      {"http asset", with([](auto& d) { d.url = "http://h/i"; }), Channel::stable, {},
       "Release addresses must use HTTPS without embedded credentials or fragments."},
      {"binds 1.3.0, checked for 11.3.0", with([](auto& d) {
         // "1.3.0" is also the ending of "11.3.0", so a loose comparison of endings would take
         // this installer signature for the right one. The bound version has to match as a whole.
         d.version = "11.3.0";
         d.bind_version = false;
         d.installer_signature.trusted_comment = "timestamp:1\tversion:1.3.0";
       }),
       Channel::stable, {}, "The installer signature does not bind this release version."},
      {"plain installer signature", with([](auto& d) { d.installer_signature.prehashed = false; }), Channel::stable, {},
       "A prehashed installer signature from Quenlow is required."},
      {"installer by another key", with([](auto& d) { d.installer_signature.other_key = true; }), Channel::stable, {},
       "A prehashed installer signature from Quenlow is required."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify_error(c.draft, c.channel, c.payload_signature).message, c.message);
  }
}

TEST(ReleaseVerify, EnvelopeLimitsAndSignatureText) {
  SignedEnvelope envelope = test::envelope_of(ReleaseDraft{});
  SignedEnvelope big = envelope;
  // The limit of 1048576 applies to the Base64 text, before decoding. Exactly that many characters
  // form 262144 full groups of four, so the second text needs no padding and gets as far as the
  // signature.
  big.payload = std::string(1048577, 'A');
  EXPECT_EQ(release_envelope_verify(big, trust(), Channel::stable).error().message,
            "The signed release description is too large.");
  big.payload = std::string(1048576, 'A');  // decodes; the signature then fails
  EXPECT_EQ(release_envelope_verify(big, trust(), Channel::stable).error().code, "update_signature");
  SignedEnvelope broken = envelope;
  broken.payload += "=";
  EXPECT_EQ(release_envelope_verify(broken, trust(), Channel::stable).error().message,
            "The signed release description is invalid.");
  SignedEnvelope split = envelope;
  // White space is forgiven around the signature text but not inside it.
  split.signature.insert(20, "\n");
  EXPECT_EQ(release_envelope_verify(split, trust(), Channel::stable).error().message, "The release signature is invalid.");
  EXPECT_EQ(release_signature_parse(std::string(8193, 'A')).error().message, "The release signature is invalid.");

  // A correctly signed payload that is not a release.
  std::string payload = R"({"formatVersion":1,"unknown":true})";
  // Properly signed, so the refusal comes from reading the fields. Column 28 is the closing quote
  // of "unknown", the point where the reader knows the field name.
  SignedEnvelope odd{test::base64_encode(payload), test::base64_encode(test::minisign_sign(payload))};
  EXPECT_EQ(release_envelope_verify(odd, trust(), Channel::stable).error().message,
            "The signed release description could not be read: unknown field `unknown`, expected one of `formatVersion`, "
            "`application`, `channel`, `version`, `target`, `publishedAt`, `notes`, `asset` at line 1 column 28");
}

TEST(InstallerVerify, OnePassChecks) {
  test::TempDir dir;
  ReleaseDraft draft;
  auto release = release_envelope_verify(test::envelope_of(draft), trust(), Channel::stable).value();
  // Rewrites the file before each call and checks it against the same signed release, so the calls
  // do not affect each other. An empty string means accepted.
  auto check = [&](const std::string& bytes, const CancelCheck& cancel = {}) {
    test::write_file(dir / "installer", bytes);
    auto verified = installer_verify(dir / "installer", release, trust(), cancel);
    return verified ? std::string() : verified.error().message;
  };
  EXPECT_EQ(check(draft.installer), "");
  EXPECT_EQ(check(draft.installer + "x"), "The installer is larger than the signed release declares.");
  const std::string mismatch = "The installer does not match the signed release size, hash or file type.";
  EXPECT_EQ(check(draft.installer.substr(1)), mismatch);
  std::string changed = draft.installer;
  // Flipping one bit at offset 100 keeps the size and the leading file-type bytes, which leaves
  // the digest as the only thing that can differ.
  changed[100] ^= 1;
  EXPECT_EQ(check(changed), mismatch);
  // The file itself is valid, so only the cancel check can cause this refusal.
  EXPECT_EQ(check(draft.installer, [] { return true; }), "The operation was cancelled.");

  // Right size and digest, but not a program: refused before the signature.
  ReleaseDraft not_elf;
  not_elf.installer = std::string(4096, 'M');
  auto not_elf_release = release_envelope_verify(test::envelope_of(not_elf), trust(), Channel::stable).value();
  test::write_file(dir / "installer", not_elf.installer);
  EXPECT_EQ(installer_verify(dir / "installer", not_elf_release, trust()).error().message, mismatch);

  // The installer's signature covers other bytes with the declared size and digest.
  ReleaseDraft forged;
  auto forged_release = release_envelope_verify(test::envelope_of(forged), trust(), Channel::stable).value();
  std::string other = test::installer_bytes(4096);
  other[10] = 'z';
  // Replacing the digest after the envelope was verified lets the changed bytes pass the size and
  // digest checks. Offset 10 lies behind the four ELF magic bytes, so the file type holds as well
  // and only the signature is left to refuse.
  forged_release.asset.sha256 = test::sha256_hex_of(other);
  test::write_file(dir / "installer", other);
  EXPECT_EQ(installer_verify(dir / "installer", forged_release, trust()).error().message,
            "The installer signature did not verify. It cannot be installed.");

  auto missing = installer_verify(dir / "missing", release, trust());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "filesystem");
  EXPECT_TRUE(missing.error().message.starts_with("Could not open signed installer " + (dir / "missing").string() + ": "));
}
