#include "updates/update_support.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <stdexcept>

#include "core/text.hpp"
#include "support/paths.hpp"

namespace quenlow::test {

namespace {

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

// A second key pair, made once per test process.
std::filesystem::path other_key() {
  static std::filesystem::path key = [] {
    auto folder = std::filesystem::temp_directory_path() / ("quenlow-other-key-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    run("minisign -G -W -f -p " + shell_quote((folder / "other.pub").string()) + " -s " +
        shell_quote((folder / "other.key").string()) + " >/dev/null 2>&1");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("quenlow-other-key-" + std::to_string(::getpid())), ec);
    });
    return folder / "other.key";
  }();
  return key;
}

}  // namespace

std::filesystem::path update_test_dir() { return QUENLOW_UPDATE_TEST_DIR; }

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string sha256_hex_of(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return hex_lower(digest, size);
}

std::string minisign_sign(std::string_view data, const SignOptions& options) {
  TempDir dir;
  write_file(dir / "data", std::string(data));
  std::filesystem::path key = options.other_key ? other_key() : update_test_dir() / "release.key";
  run("minisign -S " + std::string(options.prehashed ? "" : "-l ") + "-s " + shell_quote(key.string()) + " -m " +
      shell_quote((dir / "data").string()) + " -x " + shell_quote((dir / "data.minisig").string()) + " -t " +
      shell_quote(options.trusted_comment) + " >/dev/null 2>&1 </dev/null");
  return read_file(dir / "data.minisig");
}

std::string installer_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  if (size >= 4) bytes.replace(0, 4, "\x7f" "ELF");
  return bytes;
}

std::string ReleaseDraft::installer_signature_text() const {
  SignOptions options = installer_signature;
  if (bind_version) options.trusted_comment += version;
  return base64_encode(minisign_sign(installer, options));
}

std::string ReleaseDraft::payload_json() const {
  std::string out = "{\"formatVersion\":" + std::to_string(formatVersion) + ",\"application\":\"" + application +
                    "\",\"channel\":\"" + channel + "\",\"version\":\"" + version + "\",\"target\":\"" + target +
                    "\",\"publishedAt\":\"" + publishedAt + "\",\"notes\":";
  std::string escaped;
  json::append_escaped(escaped, notes);
  out += "\"" + escaped + "\",\"asset\":{\"url\":\"" + url + "\",\"bytes\":" +
         std::to_string(bytes ? bytes : installer.size()) + ",\"sha256\":\"" +
         (sha256.empty() ? sha256_hex_of(installer) : sha256) + "\",\"signature\":\"" + installer_signature_text() + "\"}}";
  return out;
}

SignedEnvelope envelope_of(const ReleaseDraft& draft, const SignOptions& payload_signature) {
  std::string payload = draft.payload_json();
  return SignedEnvelope{base64_encode(payload), base64_encode(minisign_sign(payload, payload_signature))};
}

std::string envelope_json(const SignedEnvelope& envelope) { return json::to_json_compact(envelope); }

}  // namespace quenlow::test
