/*
 * Checks, repairs, measures, lower-cases, trims and escapes byte strings meant to hold UTF-8, and
 * writes bytes as hex. The functions share no state. Validation, repair and both trims walk the
 * bytes with ICU's U8_NEXT or U8_PREV, where a negative code point marks an ill-formed sequence.
 * Repair runs validation first and copies valid text as it is, and the two-sided trim begins with
 * the one-sided trim. Only the lower-casing of non-ASCII text goes through UTF-16.
 */
#include "core/text.hpp"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quenlow {

bool utf8_is_valid(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string utf8_sanitize(std::string_view text) {
  if (utf8_is_valid(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past the ill-formed bytes even when it reports an error, so the loop always
    // advances: "a\xFFb" becomes "a", U+FFFD, "b".
    U8_NEXT(s, i, length, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(text.data() + start, static_cast<std::size_t>(i - start));
  }
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  // Counts the bytes that are not continuation bytes (10xxxxxx), so "é" (C3 A9) counts once.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string unicode_lower(std::string_view text) {
  // Plain ASCII lowers the same without the trip through UTF-16; most file
  // names are.
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString value = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language, such as the Turkish rules
  // for 'I'.
  value.toLower(icu::Locale::getRoot());
  std::string out;
  value.toUTF8String(out);
  return out;
}

// The result is a view into the caller's bytes and must not outlive them. An ill-formed sequence
// stops the trim and is kept.
std::string_view unicode_trim_start(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    begin = next;
  }
  return text.substr(static_cast<std::size_t>(begin));
}

std::string unicode_trim(std::string_view text) {
  text = unicode_trim_start(text);
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t begin = 0;
  int32_t end = static_cast<int32_t>(text.size());
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    // U8_PREV steps back over a whole code point, so a multi-byte space such as U+3000 is dropped
    // as one unit and never split.
    U8_PREV(s, begin, previous, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string hex_lower(const unsigned char* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0x0F];
  }
  return out;
}

std::string xml_text_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

}  // namespace quenlow
