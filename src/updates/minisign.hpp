// minisign keys and signatures: our reader of their text forms and their
// verification on OpenSSL (Ed25519, and BLAKE2b-512 for prehashed
// signatures). Only prehashed signatures ever verify; the plain algorithm is
// read so that callers can refuse it by name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quenlow::minisign {

enum class Algorithm { plain, prehashed };  // "Ed", "ED"

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  Algorithm algorithm = Algorithm::plain;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// Standard alphabet, "=" padding required, no white space, unused bits zero.
std::optional<std::string> base64_decode_strict(std::string_view text);

// "untrusted comment: ..." then the Base64 key line, each ended by a line
// end (the last one optional; "\r\n" accepted).
std::optional<PublicKey> public_key_parse(std::string_view text);
// Untrusted comment, signature line, trusted comment, global signature.
std::optional<Signature> signature_parse(std::string_view text);

// Verifies a prehashed signature over data fed in pieces: the key ids must
// match, the BLAKE2b-512 digest of the data must carry the signature, and the
// global signature must cover the signature and its trusted comment.
class PrehashedVerifier {
 public:
  // Nothing when the signature is not prehashed, names another key, or the
  // digest cannot be started.
  static std::optional<PrehashedVerifier> start(const PublicKey& key, const Signature& signature);
  PrehashedVerifier(PrehashedVerifier&&) noexcept;
  PrehashedVerifier& operator=(PrehashedVerifier&&) noexcept;
  ~PrehashedVerifier();

  void update(const void* data, std::size_t size);
  // True only when both signatures verify. The verifier is spent after it.
  bool finish();

 private:
  struct State;
  explicit PrehashedVerifier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The whole data in one call.
bool verify_prehashed(const PublicKey& key, const Signature& signature, std::string_view data);

}  // namespace quenlow::minisign
