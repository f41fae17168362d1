// The self-updater's readers of outside bytes: minisign public keys and
// signature fields, strict Base64, signed release descriptions (verified
// against the built-in key) and release payloads. The first byte picks one.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "updates/minisign.hpp"
#include "updates/release_records.hpp"
#include "updates/release_verify.hpp"

namespace {

std::string encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace quenlow;
  switch (data[0] % 5) {
    case 0: {
      // One spelling per byte sequence: what decodes encodes back the same.
      auto decoded = minisign::base64_decode_strict(text);
      if (decoded) FUZZ_CHECK(encode(*decoded) == text);
      break;
    }
    case 1:
      (void)minisign::public_key_parse(text);
      break;
    case 2: {
      auto signature = release_signature_parse(text);
      if (signature) FUZZ_CHECK(signature->trusted_comment.find('\n') == std::string::npos);
      break;
    }
    case 3: {
      auto envelope = signed_envelope_deserialize(text);
      auto trust = release_trust_load();
      FUZZ_CHECK(trust.has_value());
      if (envelope) {
        (void)release_envelope_verify(*envelope, *trust, Channel::stable);
        (void)installer_signature_check(*trust, envelope->signature, "1.0.0");
      }
      break;
    }
    default: {
      auto release = release_deserialize(text);
      if (release) FUZZ_CHECK(release_deserialize(json::to_json_compact(*release)).has_value());
      break;
    }
  }
  return 0;
}
