// Host parsing: IPv6 literals, opaque hosts, domains through UTS #46
// (ICU), and the many textual forms of IPv4.
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/text.hpp"
#include "core/url/url_internal.hpp"

namespace quenlow::url {
namespace {

// '%' is absent here because an opaque host may keep its escapes; is_forbidden_domain_byte adds it
// for domains, which are checked after decoding.
constexpr bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// IPv4 number: decimal, "0x" hexadecimal or "0"-prefixed octal. Values past
// 2^33 saturate; every caller refuses anything that large anyway.
bool parse_ipv4_number(std::string_view s, uint64_t& value) {
  if (s.empty()) return false;
  int radix = 10;
  // OR with 0x20 folds 'X' to 'x'. A lone "0" is too short for either prefix test and stays
  // decimal, "017" is 15, "08" fails on its digit, and "0x" with no digits left is accepted as 0.
  if (s.size() >= 2 && s[0] == '0' && (s[1] | 0x20) == 'x') {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  value = 0;
  for (char c : s) {
    int digit;
    if (radix == 16) {
      if (!is_ascii_hex(c)) return false;
      digit = hex_value(c);
    } else {
      if (!is_ascii_digit(c) || c - '0' >= radix) return false;
      digit = c - '0';
    }
    // The cap keeps the next multiplication inside 64 bits, since 2^33 * 16 is 2^37, while staying
    // above the largest limit parse_ipv4 compares with, 2^32.
    value = std::min<uint64_t>(value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit), uint64_t{1} << 33);
  }
  return true;
}

// Decides whether parse_host must treat the name as IPv4. Once this answers true, a failed
// parse_ipv4 rejects the host instead of falling back to a domain, so "foo.0x4" is refused.
bool ends_in_a_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    if (s.size() == 1) return false;  // a single empty label
    s.remove_suffix(1);
  }
  std::size_t dot = s.rfind('.');
  std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  // All-digit labels are tested apart from parse_ipv4_number because "09" is not valid octal:
  // "a.09" must still count as numeric, and so be refused, not pass as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) return true;
  uint64_t ignored;
  return parse_ipv4_number(last, ignored);
}

// Accepts one to four parts, where the last part fills all the bytes the earlier ones leave.
// "127.1" has count 2, so 1 may take 24 bits, and the value is (127 << 24) + 1, which is
// 127.0.0.1.
bool parse_ipv4(std::string_view s, uint32_t& address) {
  std::array<uint64_t, 4> numbers{};
  std::size_t count = 0;
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);  // one trailing dot is allowed
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Tested before the part is stored, as a fifth part would write past the end of numbers.
    if (count == 4) return false;
    if (!parse_ipv4_number(part, numbers[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return false;
  uint64_t last = numbers[count - 1];
  // The last part must fit in the remaining 5 - count bytes: with four parts the limit is 256,
  // with one part it is 2^32. This also keeps the narrowing to 32 bits below lossless.
  if (last >= (uint64_t{1} << (8 * (5 - count)))) return false;
  uint64_t value = last;
  for (std::size_t i = 0; i + 1 < count; ++i) value += numbers[i] << (8 * (3 - i));
  address = static_cast<uint32_t>(value);
  return true;
}

void serialize_ipv4(uint32_t address, std::string& out) {
  out.clear();
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out.push_back('.');
  }
}

// Reads pieces from left to right into address, noting in compress where "::" stood, and at the
// end moves the pieces after it to the right edge. Expects the text without its brackets, which
// parse_host strips.
bool parse_ipv6(std::string_view s, std::array<uint16_t, 8>& address) {
  address.fill(0);
  std::size_t piece = 0, i = 0, n = s.size();
  int compress = -1;
  // Reading past the end gives -1, so the lookahead needs no bounds tests. The unsigned cast keeps
  // a byte such as 0xFF from looking like that end mark.
  auto at = [&](std::size_t k) -> int { return k < n ? static_cast<unsigned char>(s[k]) : -1; };
  if (at(0) == ':') {
    if (at(1) != ':') return false;
    i = 2;
    // "::" takes up one piece itself, so it stands for at least one zero, and compress is the
    // index of the piece after it.
    compress = static_cast<int>(++piece);
  }
  while (at(i) != -1) {
    if (piece == 8) return false;
    if (at(i) == ':') {
      if (compress != -1) return false;
      ++i;
      compress = static_cast<int>(++piece);
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex(at(i))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(i)));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      if (length == 0) return false;
      // The digits just read as hexadecimal were the first decimal number of an IPv4 tail, so step
      // back and read them again as decimal.
      i -= length;
      // The IPv4 tail fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (at(i) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(i) == '.' && numbers_seen < 4)
            ++i;
          else
            return false;
        }
        if (!is_ascii_digit(at(i))) return false;
        while (is_ascii_digit(at(i))) {
          int number = at(i) - '0';
          // -1 means that no digit has been read yet. A number that is already 0 cannot take
          // another digit, which refuses leading zeros such as "01".
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return false;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return false;
          ++i;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    } else if (at(i) == ':') {
      ++i;
      // A single ':' must be followed by something, so "1:" fails, while the second ':' of "1::"
      // is left for the next round.
      if (at(i) == -1) return false;
    } else if (at(i) != -1) {
      return false;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Swaps the pieces read after "::" with the zeros at the end, last piece first. For "1::2",
    // compress is 2 and piece is 3, so one swap moves the 2 from index 2 to index 7. Without "::",
    // exactly eight pieces are required.
    std::size_t swaps = piece - static_cast<std::size_t>(compress);
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[static_cast<std::size_t>(compress) + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }
  return true;
}

void serialize_ipv6(const std::array<uint16_t, 8>& address, std::string& out) {
  // The first longest run of two or more zero pieces becomes "::".
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the earlier of two equal runs, and starting best_length at 1
    // leaves a lone zero piece written as "0".
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.assign("[");
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The piece before the run has already written one ':', so a second completes the "::"; only
      // a run at index 0 has to write both. 1:0:0:2:0:0:0:3 becomes "[1:0:0:2::3]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (v >> shift) & 15;
      // Skips leading zeros but always writes the last digit, so a zero piece outside the chosen
      // run appears as "0".
      if (d || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

const UIDNA* uts46() {
  // Opened once, on first use, and kept for the life of the process. A failed open is remembered
  // as null too, and icu_to_ascii then refuses each name it is given.
  static const UIDNA* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// Errors the URL Standard does not ask for: hyphen placement
// (CheckHyphens=false) and DNS lengths (VerifyDnsLength=false).
constexpr uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                        UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Mappings of the current UTS #46 tables that differ from ICU 72's:
// Georgian capitals and a few letters lower-case, capital sharp s becomes
// "ß", some default-ignorable code points are ignored, and five CJK
// compatibility ideographs map to their canonical forms. Returns -1 to
// drop the code point, else its mapping.
UChar32 newer_idna_mapping(UChar32 c) {
  if ((c >= 0x10A0 && c <= 0x10C5) || c == 0x10C7 || c == 0x10CD) return c - 0x10A0 + 0x2D00;
  if (c >= 0x1D173 && c <= 0x1D17A) return -1;
  switch (c) {
    case 0x1E9E: return 0x00DF;
    case 0x17B4: case 0x17B5: return -1;
    case 0x04C0: return 0x04CF;
    case 0x2132: return 0x214E;
    case 0x2183: return 0x2184;
    case 0x115F: case 0x1160: case 0x3164: case 0xFFA0: return -1;
    case 0x2F868: return 0x36FC;
    case 0x2F874: return 0x5F53;
    case 0x2F91F: return 0x243AB;
    case 0x2F95F: return 0x7AEE;
    case 0x2F9BF: return 0x45D7;
    default: return c;
  }
}

// Applies newer_idna_mapping; leaves `storage` untouched and answers the
// input when nothing changes.
std::string_view apply_newer_idna_mappings(std::string_view domain, std::string& storage) {
  const auto* s = reinterpret_cast<const uint8_t*>(domain.data());
  const auto length = static_cast<int32_t>(domain.size());
  bool changed = false;
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // Ill-formed bytes give a negative c, which this test passes through unchanged. They then
    // match mapped == c below and are copied, not mistaken for the -1 that drops a code point.
    UChar32 mapped = c < 0x80 ? c : newer_idna_mapping(c);
    if (mapped == c && !changed) continue;
    if (!changed) {
      // Copying starts at the first change, with the untouched prefix. From then on each code
      // point must be appended, even an unchanged one, as the result is now storage and no longer
      // the input.
      storage.assign(domain.substr(0, static_cast<std::size_t>(start)));
      changed = true;
    }
    if (mapped == c) {
      storage.append(domain.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else if (mapped >= 0) {
      char buf[4];
      int32_t n = 0;
      U8_APPEND_UNSAFE(buf, n, mapped);
      storage.append(buf, static_cast<std::size_t>(n));
    }
  }
  return changed ? std::string_view(storage) : domain;
}

bool icu_to_ascii(std::string_view domain, std::string& out) {
  std::string mapped_storage;
  // The returned view may point into mapped_storage, which therefore has to stay alive through
  // both ICU calls.
  domain = apply_newer_idna_mappings(domain, mapped_storage);
  const UIDNA* idna = uts46();
  if (!idna || domain.size() > INT32_MAX / 4) return false;
  // ICU reports the length it needs (or the input's, for U_INPUT_TOO_LONG_ERROR)
  // whatever it wrote, so the buffer is read only on success and within its size.
  char small[256];
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), small,
                                          sizeof small, &info, &status);
  // The name did not fit in the stack buffer, so convert again into one of the length ICU asked
  // for.
  if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
    std::string large(static_cast<std::size_t>(length), '\0');
    // The first call has filled info, so it is reset before ICU uses it again.
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), large.data(),
                                    static_cast<int32_t>(large.size()), &info, &status);
    if (U_FAILURE(status) || length < 0 || static_cast<std::size_t>(length) > large.size()) return false;
    large.resize(static_cast<std::size_t>(length));
    out = std::move(large);
  } else {
    if (U_FAILURE(status) || length < 0 || static_cast<std::size_t>(length) > sizeof small) return false;
    out.assign(small, static_cast<std::size_t>(length));
  }
  // Status covers failures of the call itself, while problems in the name, such as a disallowed
  // character, are reported in info.errors. A name is accepted only if no bit outside the ignored
  // ones is set.
  return (info.errors & ~kIgnoredIdnaErrors) == 0;
}

bool domain_to_ascii(std::string_view domain, std::string& out) {
  bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    // An ASCII name skips UTS #46 altogether (even "xn--" labels that would
    // not decode): it is only lower-cased.
    out.assign(domain);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  } else if (!icu_to_ascii(domain, out)) {
    return false;
  }
  // Mapping can remove every character: a name made only of U+3164 ends up empty. An empty input
  // is refused here as well.
  if (out.empty()) return false;
  // Checked on the result because decoding and mapping can bring in delimiters: "a%2Fb" arrives as
  // "a/b" and is refused. A '%' left over after decoding is refused too.
  return std::none_of(out.begin(), out.end(),
                      [](char c) { return is_forbidden_domain_byte(static_cast<unsigned char>(c)); });
}

}  // namespace

// Chooses the form in order: brackets mean IPv6 whatever opaque says, then opaque hosts, then
// domains, which may turn out to be IPv4. When it returns false, out.text may already have been
// overwritten, so read out only on success.
bool parse_host(std::string_view input, bool opaque, ParsedHost& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    std::array<uint16_t, 8> address;
    if (!parse_ipv6(input.substr(1, input.size() - 2), address)) return false;
    out.kind = HostKind::ipv6;
    serialize_ipv6(address, out.text);
    return true;
  }
  if (opaque) {
    for (char c : input)
      if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return false;
    out.kind = input.empty() ? HostKind::empty : HostKind::opaque;
    out.text.clear();
    append_encoded(out.text, input, kC0Control);
    return true;
  }
  bool ok;
  // Without a '%' and with valid UTF-8 the input needs no decoding or repair, so the copy is
  // skipped.
  if (input.find('%') == std::string_view::npos && utf8_is_valid(input)) {
    ok = domain_to_ascii(input, out.text);
  } else {
    std::string decoded = percent_decode(input);
    if (!utf8_is_valid(decoded)) decoded = utf8_sanitize(decoded);
    ok = domain_to_ascii(decoded, out.text);
  }
  if (!ok) return false;
  if (ends_in_a_number(out.text)) {
    uint32_t address;
    if (!parse_ipv4(out.text, address)) return false;
    out.kind = HostKind::ipv4;
    serialize_ipv4(address, out.text);
    return true;
  }
  out.kind = HostKind::domain;
  return true;
}

std::optional<std::string> host_parse(std::string_view input, bool opaque) {
  ParsedHost host;
  if (!parse_host(input, opaque, host)) return std::nullopt;
  return std::move(host.text);
}

}  // namespace quenlow::url
