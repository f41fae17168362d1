/*
 * Walks UTF-8 text by lead byte, decoding only two-byte forms because the rejected characters all
 * lie below U+0100.
 */
#include "projects/display_text.hpp"

#include <cstdint>

namespace quenlow {

bool display_text_allowed(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t code = lead;
    // C2 85 gives (2 << 6) | 5 = 0x85, which is rejected.
    if (width == 2 && i + 1 < text.size()) code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
    if (code <= 0x1F || (code >= 0x7F && code <= 0x9F)) return false;
    if (++count > limit) return false;
    i += width;
  }
  return true;
}

}  // namespace quenlow
