/*
 * Finds embedded front-end files by key, unpacks them with brotli and names their content type
 * from the extension. A lookup scans the table for an exact key and decodes the match into a new
 * string. Decoding either returns the whole file or nothing, so a caller does not receive partial
 * content.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "core/text.hpp"

namespace quenlow::shell {

std::optional<std::string> asset_lookup(std::string_view key) {
  for (const auto& asset : embedded_assets())
    if (asset.key == key) return asset_decode(asset);
  return std::nullopt;
}

std::optional<std::string> asset_decode(const EmbeddedAsset& asset) {
  // The unique_ptr destroys the decoder on each of the early returns below.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  constexpr std::size_t kStep = 4096;
  std::string out;
  out.reserve(asset.decoded_size);
  const uint8_t* next_in = asset.data;
  std::size_t total_in = asset.size;
  uint8_t buffer[kStep];
  for (;;) {
    // Offers at most 4096 input bytes per round. If each offer is fully consumed, 10000 bytes go
    // in as 4096, 4096 and 1808.
    std::size_t avail_in = std::min(total_in, kStep);
    const uint8_t* chunk_start = next_in;
    std::size_t avail_out = kStep;
    uint8_t* next_out = buffer;
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder advances next_in by what it consumed; bytes it left are offered again in the
    // next round.
    total_in -= static_cast<std::size_t>(next_in - chunk_start);
    out.append(reinterpret_cast<const char*>(buffer), kStep - avail_out);
    // Checked every round, so a stream that unpacks to more than its recorded size stops early
    // instead of growing `out` further.
    if (out.size() > asset.decoded_size) return std::nullopt;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // Asking for more input when none is left means a truncated stream. A request for more output
    // space just loops, since `buffer` has been emptied.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && total_in == 0) return std::nullopt;
  }
  // Trailing bytes after the stream or a short result mean a damaged entry.
  if (total_in != 0 || out.size() != asset.decoded_size) return std::nullopt;
  return out;
}

// Bare MIME types: WebKit takes the value as the type itself, so a
// "; charset=" parameter would make a style sheet fail the strict CSS check.
std::string_view asset_content_type(std::string_view key) {
  // The last path part is cut out first, so a dot in a folder name does not count: "/v1.2/readme"
  // has no extension and gets the fallback type, while "/a/App.JS" gives "js".
  auto slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  auto dot = name.rfind('.');
  std::string extension = dot == std::string_view::npos ? std::string() : ascii_lower(name.substr(dot + 1));
  if (extension == "html" || extension == "htm") return "text/html";
  if (extension == "js" || extension == "mjs") return "text/javascript";
  if (extension == "css") return "text/css";
  if (extension == "json" || extension == "map") return "application/json";
  if (extension == "svg") return "image/svg+xml";
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "gif") return "image/gif";
  if (extension == "webp") return "image/webp";
  if (extension == "ico") return "image/x-icon";
  if (extension == "woff2") return "font/woff2";
  if (extension == "woff") return "font/woff";
  if (extension == "ttf") return "font/ttf";
  if (extension == "txt") return "text/plain";
  if (extension == "wasm") return "application/wasm";
  return "application/octet-stream";
}

}  // namespace quenlow::shell
