// Shared pieces of the URL parser: percent-encode sets and the record the
// state machine fills before it is laid out as one Url.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/url/url.hpp"

namespace quenlow::url {

// One bit per percent-encode set; bytes from 0x80 up belong to every set.
enum EncodeSet : uint8_t {
  kC0Control = 1 << 0,
  kFragmentSet = 1 << 1,
  kQuerySet = 1 << 2,
  kSpecialQuerySet = 1 << 3,
  kPathSet = 1 << 4,
  kUserinfoSet = 1 << 5,
  kComponentSet = 1 << 6,
  kFormSet = 1 << 7,
};

extern const uint8_t kEncodeTable[256];

inline bool in_encode_set(unsigned char c, uint8_t set) { return (kEncodeTable[c] & set) != 0; }

inline void percent_encode_byte(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char buf[3] = {'%', kHex[c >> 4], kHex[c & 15]};
  out.append(buf, 3);
}

inline void append_encoded(std::string& out, unsigned char c, uint8_t set) {
  if (in_encode_set(c, set))
    percent_encode_byte(out, c);
  else
    out.push_back(static_cast<char>(c));
}

void append_encoded(std::string& out, std::string_view text, uint8_t set);

inline bool is_ascii_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(int c) { return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
inline int hex_value(int c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Parses a host into its serialised form and kind; nullopt on failure.
struct ParsedHost {
  HostKind kind = HostKind::none;
  std::string text;
};
bool parse_host(std::string_view input, bool opaque, ParsedHost& out);

// The URL record of the standard, with the path held as its serialisation
// ("/a/b" for [a, b]) so that popping a segment is a truncation.
struct UrlBuilder {
  std::string scheme;
  std::string username;
  std::string password;
  ParsedHost host;
  std::optional<uint16_t> port;
  std::string path;
  bool opaque_path = false;
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;
  bool special = false;

  void reset();
  void copy_authority(const Url& base);
  void copy_path(const Url& base) { path.assign(base.pathname()); }
  void copy_query(const Url& base);
  Url build() const;
};

}  // namespace quenlow::url
