// The front-end files compiled into the program, stored brotli-compressed and
// decoded on every lookup.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quenlow::shell {

struct EmbeddedAsset {
  std::string_view key;            // "/index.html", "/assets/..."
  const unsigned char* data;       // one brotli stream
  std::size_t size;
  std::size_t decoded_size;
};

// The table the build generates from the front end's output folder.
std::span<const EmbeddedAsset> embedded_assets();

// Decodes one entry; nothing when its stream is damaged, has trailing bytes or
// does not decode to exactly the recorded size.
std::optional<std::string> asset_decode(const EmbeddedAsset& asset);

// Decoded bytes of the file under exactly `key`, or nothing when the key is
// unknown or its stream does not decode to the recorded size.
std::optional<std::string> asset_lookup(std::string_view key);

// The content type served for a key, by its extension.
std::string_view asset_content_type(std::string_view key);

}  // namespace quenlow::shell
