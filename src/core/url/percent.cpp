// Percent-encode sets and percent-decoding.
#include <array>

#include "core/url/url_internal.hpp"

namespace quenlow::url {
namespace {

// Each entry collects the flags of the sets that encode that byte. Flags are ORed in, so a
// character may appear in several calls: "'" gets kSpecialQuerySet from one and kFormSet from
// another.
constexpr std::array<uint8_t, 256> make_table() {
  std::array<uint8_t, 256> t{};
  auto add = [&t](std::string_view chars, uint8_t sets) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= sets;
  };
  constexpr uint8_t all = 0xFF;
  for (int c = 0; c < 0x20; ++c) t[c] = all;
  for (int c = 0x7F; c < 0x100; ++c) t[c] = all;
  // Each set contains the sets that follow it in this list, except that the
  // fragment set stands beside the query sets.
  add(" \"<>`", kFragmentSet);
  add(" \"#<>", kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet | kComponentSet | kFormSet);
  add("'", kSpecialQuerySet);
  add("?^`{}", kPathSet | kUserinfoSet | kComponentSet | kFormSet);
  add("/:;=@[\\]|", kUserinfoSet | kComponentSet | kFormSet);
  add("$%&+,", kComponentSet | kFormSet);
  add("!'()~", kFormSet);
  return t;
}

constexpr std::array<uint8_t, 256> kTable = make_table();

}  // namespace

// Copies kTable in 32 rows of eight. The values are compile-time constants, so the table is ready
// before any dynamic initialiser runs.
const uint8_t kEncodeTable[256] = {
#define ROW(i) kTable[i], kTable[i + 1], kTable[i + 2], kTable[i + 3], kTable[i + 4], kTable[i + 5], kTable[i + 6], kTable[i + 7]
    ROW(0),   ROW(8),   ROW(16),  ROW(24),  ROW(32),  ROW(40),  ROW(48),  ROW(56),
    ROW(64),  ROW(72),  ROW(80),  ROW(88),  ROW(96),  ROW(104), ROW(112), ROW(120),
    ROW(128), ROW(136), ROW(144), ROW(152), ROW(160), ROW(168), ROW(176), ROW(184),
    ROW(192), ROW(200), ROW(208), ROW(216), ROW(224), ROW(232), ROW(240), ROW(248),
#undef ROW
};

// Copies unencoded bytes in runs: for "a b" with a set that holds the space, it appends "a", the
// escape, then "b" after the loop. '%' belongs only to the component and form sets, so with the
// path or userinfo set existing escapes pass unchanged.
void append_encoded(std::string& out, std::string_view text, uint8_t set) {
  std::size_t run = 0;  // start of the pending run of bytes that need no encoding
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (!in_encode_set(c, set)) continue;
    out.append(text.data() + run, i - run);
    percent_encode_byte(out, c);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

// Decodes once without rescanning, so "%2541" gives "%41". The result can hold NUL bytes or
// invalid UTF-8, which callers have to deal with. Unlike form decoding, '+' is left alone.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    char c = input[i];
    if (c == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) && is_ascii_hex(input[i + 2])) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace quenlow::url
