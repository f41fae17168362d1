/*
 * Reads minisign public keys and signatures from text and checks prehashed signatures with
 * OpenSSL. Parsing is strict: a wrong prefix, decoded length, algorithm mark or number of lines
 * gives nothing. To verify, start ties a key to a signature and opens a digest, update feeds it
 * the data in order, and finish checks one signature over the digest and a second over the first
 * signature and its trusted comment. finish drops the state, so a second call returns false.
 */
#include "updates/minisign.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <vector>

namespace quenlow::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Splits off one line; a final line may lack its line end. "\r\n" counts as one.
std::optional<std::string_view> line_take(std::string_view& rest) {
  // Nothing comes back only when rest is already empty, so "\n" gives one empty line but "" gives
  // none. The parsers use this to tell a missing line from a blank one, and an empty rest
  // afterwards to rule out extra lines.
  if (rest.empty()) return std::nullopt;
  std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

template <std::size_t N>
std::optional<std::array<unsigned char, N>> decode_exact(std::string_view text) {
  auto bytes = base64_decode_strict(text);
  // The length must be exact before the copy below, which reads N bytes.
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<unsigned char, N> out{};
  std::memcpy(out.data(), bytes->data(), N);
  return out;
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

bool ed25519_verify(const PublicKey& key, const unsigned char* signature, const unsigned char* message, std::size_t size) {
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), &EVP_PKEY_free);
  if (!pkey) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing; the BLAKE2b-512 result is passed in
  // as the message itself. Callers must supply a 64-byte signature.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature, 64, message, size) == 1;
}

// The signed message is the 64 raw signature bytes followed by the comment text without its
// prefix, so a 20-byte comment makes 84 bytes. This is what protects the trusted comment from
// being changed.
bool global_verify(const PublicKey& key, const Signature& signature) {
  std::vector<unsigned char> message(signature.signature.begin(), signature.signature.end());
  message.insert(message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  return ed25519_verify(key, signature.global_signature.data(), message.data(), message.size());
}

}  // namespace

std::optional<std::string> base64_decode_strict(std::string_view text) {
  // The upper bound keeps the cast to int for EVP_DecodeBlock in range.
  if (text.size() % 4 != 0 || text.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::size_t data_end = text.size() - padding;
  // EVP_DecodeBlock tolerates white space at the ends, so the alphabet is checked here first. An
  // "=" before the padding fails too: in "====" the first two count as data.
  for (std::size_t i = 0; i < data_end; ++i)
    if (base64_value(static_cast<unsigned char>(text[i])) < 0) return std::nullopt;
  // The bits that padding leaves over must be zero, so one byte sequence has
  // exactly one spelling.
  if (padding > 0) {
    // One "=" leaves 2 unused bits and two leave 4. In "QQ==" the last Q is 16, whose low four
    // bits are zero, so it passes; in "QR==" R is 17 and is refused. The index is valid because
    // padded text has at least four characters.
    int last = base64_value(static_cast<unsigned char>(text[data_end - 1]));
    if ((padding == 1 && (last & 0x3) != 0) || (padding == 2 && (last & 0xF) != 0)) return std::nullopt;
  }
  std::string out(text.size() / 4 * 3, '\0');
  if (text.empty()) return out;
  int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (decoded < 0 || static_cast<std::size_t>(decoded) != out.size()) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes: "QQ==" decodes to 3 bytes and is cut to 1 here.
  out.resize(out.size() - padding);
  return out;
}

std::optional<PublicKey> public_key_parse(std::string_view text) {
  auto comment = line_take(text);
  auto key_line = line_take(text);
  if (!comment || !key_line || !text.empty() || !comment->starts_with(kUntrusted)) return std::nullopt;
  // 2 algorithm bytes, 8 of key id and 32 of key make 42.
  auto bytes = decode_exact<42>(*key_line);
  if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

std::optional<Signature> signature_parse(std::string_view text) {
  auto untrusted = line_take(text);
  auto signature_line = line_take(text);
  auto trusted = line_take(text);
  auto global_line = line_take(text);
  if (!untrusted || !signature_line || !trusted || !global_line || !text.empty()) return std::nullopt;
  if (!untrusted->starts_with(kUntrusted) || !trusted->starts_with(kTrusted)) return std::nullopt;
  // 2 algorithm bytes, 8 of key id and 64 of signature make 74.
  auto bytes = decode_exact<74>(*signature_line);
  auto global = decode_exact<64>(*global_line);
  if (!bytes || !global || (*bytes)[0] != 'E') return std::nullopt;
  Signature signature;
  if ((*bytes)[1] == 'd')
    signature.algorithm = Algorithm::plain;
  else if ((*bytes)[1] == 'D')
    signature.algorithm = Algorithm::prehashed;
  else
    return std::nullopt;
  std::memcpy(signature.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(signature.signature.data(), bytes->data() + 10, 64);
  // The prefix is cut off because the global signature does not cover it.
  signature.trusted_comment = std::string(trusted->substr(kTrusted.size()));
  signature.global_signature = *global;
  return signature;
}

// Holds its own copies of the key and signature, so the caller's need not outlive the verifier.
struct PrehashedVerifier::State {
  PublicKey key;
  Signature signature;
  MdCtxPtr digest{nullptr, &EVP_MD_CTX_free};
};

PrehashedVerifier::PrehashedVerifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete; unique_ptr needs the full type to destroy it.
PrehashedVerifier::PrehashedVerifier(PrehashedVerifier&&) noexcept = default;
PrehashedVerifier& PrehashedVerifier::operator=(PrehashedVerifier&&) noexcept = default;
PrehashedVerifier::~PrehashedVerifier() = default;

std::optional<PrehashedVerifier> PrehashedVerifier::start(const PublicKey& key, const Signature& signature) {
  // A matching key id only shows that this is the key to try; the proof comes in finish.
  if (signature.algorithm != Algorithm::prehashed || signature.key_id != key.key_id) return std::nullopt;
  auto state = std::make_unique<State>();
  state->key = key;
  state->signature = signature;
  state->digest.reset(EVP_MD_CTX_new());
  if (!state->digest || EVP_DigestInit_ex(state->digest.get(), EVP_blake2b512(), nullptr) != 1) return std::nullopt;
  return PrehashedVerifier(std::move(state));
}

void PrehashedVerifier::update(const void* data, std::size_t size) {
  if (state_ && state_->digest && size > 0 && EVP_DigestUpdate(state_->digest.get(), data, size) != 1)
    state_->digest.reset();  // finish() then fails
}

bool PrehashedVerifier::finish() {
  if (!state_ || !state_->digest) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The tests stop at the first failure, so the global signature is looked at only once the data's
  // own signature has verified.
  bool ok = EVP_DigestFinal_ex(state_->digest.get(), digest, &size) == 1 && size == 64 &&
            ed25519_verify(state_->key, state_->signature.signature.data(), digest, size) &&
            global_verify(state_->key, state_->signature);
  state_.reset();
  return ok;
}

bool verify_prehashed(const PublicKey& key, const Signature& signature, std::string_view data) {
  auto verifier = PrehashedVerifier::start(key, signature);
  if (!verifier) return false;
  verifier->update(data.data(), data.size());
  return verifier->finish();
}

}  // namespace quenlow::minisign
