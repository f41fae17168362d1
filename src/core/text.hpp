// UTF-8 helpers shared by every subsystem.
#pragma once

#include <string>
#include <string_view>

namespace quenlow {

bool utf8_is_valid(std::string_view text);
// Replaces every invalid sequence with U+FFFD.
std::string utf8_sanitize(std::string_view text);
// Number of Unicode scalar values (text must be valid UTF-8).
std::size_t utf8_length(std::string_view text);
std::string ascii_lower(std::string_view text);
bool ascii_letter(char c);
// Full Unicode lower-case mapping (ICU).
std::string unicode_lower(std::string_view text);
// Unicode White_Space trimmed from both ends.
std::string unicode_trim(std::string_view text);
// Unicode White_Space trimmed from the start only.
std::string_view unicode_trim_start(std::string_view text);
std::string hex_lower(const unsigned char* data, std::size_t size);
// Text for XML character content: '&', '<' and '>' escaped.
std::string xml_text_escape(std::string_view text);

}  // namespace quenlow
