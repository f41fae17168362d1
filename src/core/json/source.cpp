#include "core/json/source.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/json/sax_error.hpp"

namespace quenlow::json {

// ---- tree ------------------------------------------------------------------

const Head& TreeSource::head() {
  if (head_of_ == index_) return head_;
  const Node& n = doc_.nodes[index_];
  head_.kind = n.kind;
  head_.boolean = n.boolean;
  head_.at = n.at;
  head_.number.u = n.number.u;
  head_.text = n.kind == Kind::String ? doc_.text(n) : std::string_view{};
  head_of_ = index_;
  return head_;
}

uint32_t TreeSource::count() const {
  const Node& n = doc_.nodes[index_];
  uint32_t count = 0;
  for (uint32_t child = index_ + 1; child < n.end; child = doc_.next(child)) ++count;
  return count;
}

void TreeSource::enter() {
  open_.push_back(doc_.nodes[index_].end);
  containers_.push_back(index_);
  ++index_;
}

void TreeSource::leave() {
  index_ = open_.back();
  open_.pop_back();
  containers_.pop_back();
}

// ---- validation --------------------------------------------------------------

namespace {

// Counts children only; every other event is accepted as is.
class Counter : public SaxError {
 public:
  explicit Counter(std::vector<uint32_t>& counts) : counts_(counts) {}

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(int64_t) { return value(); }
  bool number_unsigned(uint64_t) { return value(); }
  bool number_float(double, const std::string&) { return value(); }
  bool string(std::string&) { return value(); }
  bool binary(binary_t&) { return value(); }
  bool start_object(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }
  bool key(std::string&) { return true; }


 private:
  bool value() {
    if (!open_.empty()) ++counts_[open_.back()];
    return true;
  }
  bool open() {
    value();
    open_.push_back(static_cast<uint32_t>(counts_.size()));
    counts_.push_back(0);
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<uint32_t>& counts_;
  std::vector<uint32_t> open_;
};

}  // namespace

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;

// Flags the bytes of `w` equal to `c`; the lowest flag is exact.
uint64_t bytes_equal(uint64_t w, unsigned char c) {
  uint64_t x = w ^ (kOnes * c);
  return (x - kOnes) & ~x & kHighs;
}

// One pass over a text that accepts only well-formed JSON that nlohmann
// accepts too, and counts as Counter does. Anything else, and numbers with
// an exponent or very many digits (nlohmann refuses those beyond a double's
// range), make it give up.
class QuickCheck {
 public:
  QuickCheck(std::string_view input, std::vector<uint32_t>& counts)
      : p_(reinterpret_cast<const unsigned char*>(input.data())), end_(p_ + input.size()), counts_(counts) {}

  bool run() {
    // A container in `open_`: its index in counts_, times two, plus one for an object.
    bool in_object = false;
  value:
    white();
    if (p_ == end_) return false;
    if (!open_.empty()) ++counts_[open_.back() >> 1];
    switch (*p_) {
      case '{':
      case '[': {
        in_object = *p_ == '{';
        open_.push_back(counts_.size() * 2 + in_object);
        counts_.push_back(0);
        ++p_;
        white();
        if (p_ == end_) return false;
        if (*p_ == (in_object ? '}' : ']')) {
          ++p_;
          open_.pop_back();
          goto after;
        }
        if (in_object) goto key;
        goto value;
      }
      case '"':
        if (!string()) return false;
        goto after;
      case 't':
        if (!literal("true", 4)) return false;
        goto after;
      case 'f':
        if (!literal("false", 5)) return false;
        goto after;
      case 'n':
        if (!literal("null", 4)) return false;
        goto after;
      default:
        if (!number()) return false;
        goto after;
    }
  key:
    if (p_ == end_ || *p_ != '"' || !string()) return false;
    white();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    goto value;
  after:
    white();
    if (open_.empty()) return p_ == end_;
    if (p_ == end_) return false;
    in_object = open_.back() & 1;
    if (*p_ == ',') {
      ++p_;
      white();
      if (in_object) goto key;
      goto value;
    }
    if (*p_ != (in_object ? '}' : ']')) return false;
    ++p_;
    open_.pop_back();
    goto after;
  }

 private:
  void white() {
    while (end_ - p_ >= 8) {
      uint64_t w;
      std::memcpy(&w, p_, 8);
      if (w != 0x2020202020202020ull) break;
      p_ += 8;
    }
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(const char* word, std::size_t length) {
    if (static_cast<std::size_t>(end_ - p_) < length || std::memcmp(p_, word, length) != 0) return false;
    p_ += length;
    return true;
  }

  static bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

  bool number() {
    const unsigned char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (digit(*p_)) {
      while (p_ != end_ && digit(*p_)) ++p_;
    } else {
      return false;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) return false;
    return p_ - start <= 300;
  }

  static int hex(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // A \u escape's four digits at `q`, or -1.
  static int32_t hex4_at(const unsigned char* q) {
    int32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex(q[k]);
      if (h < 0) return -1;
      value = value * 16 + h;
    }
    return value;
  }

  bool escape() {
    if (end_ - p_ < 2) return false;
    switch (p_[1]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        p_ += 2;
        return true;
      case 'u': break;
      default: return false;
    }
    if (end_ - p_ < 6) return false;
    int32_t code = hex4_at(p_ + 2);
    if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF)) return false;
    if (code < 0xD800 || code > 0xDBFF) {
      p_ += 6;
      return true;
    }
    // A high surrogate: its low half must follow at once.
    if (end_ - p_ < 12 || p_[6] != '\\' || p_[7] != 'u') return false;
    int32_t low = hex4_at(p_ + 8);
    if (low < 0xDC00 || low > 0xDFFF) return false;
    p_ += 12;
    return true;
  }

  // One UTF-8 sequence of two or more bytes, well formed as RFC 3629 has it.
  bool multibyte() {
    unsigned char c = *p_;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end_ - p_) < length || p_[1] < low || p_[1] > high) return false;
    for (std::size_t k = 2; k < length; ++k)
      if (p_[k] < 0x80 || p_[k] > 0xBF) return false;
    p_ += length;
    return true;
  }

  bool string() {
    ++p_;
    while (true) {
      // Plain printable ASCII eight bytes at a time.
      while (end_ - p_ >= 8) {
        uint64_t w;
        std::memcpy(&w, p_, 8);
        uint64_t control = (w - kOnes * 0x20) & ~w & kHighs;
        uint64_t hit = (w & kHighs) | control | bytes_equal(w, '"') | bytes_equal(w, '\\');
        if (hit) {
          p_ += std::countr_zero(hit) / 8;
          break;
        }
        p_ += 8;
      }
      if (p_ == end_) return false;
      unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        ++p_;
      } else if (!multibyte()) {
        return false;
      }
    }
  }

  const unsigned char* p_;
  const unsigned char* end_;
  std::vector<uint32_t>& counts_;
  std::vector<uint64_t> open_;
};

}  // namespace

bool document_check_quick(std::string_view input, std::vector<uint32_t>& counts) {
  counts.clear();
  QuickCheck check(input, counts);
  if (check.run()) return true;
  counts.clear();
  return false;
}

Result<Validated> document_validate(std::string_view input) {
  if (input.size() >= UINT32_MAX)
    return std::unexpected(error_from_json("This JSON document is too large to read."));
  if (!input.empty() && static_cast<unsigned char>(input[0]) == 0xEF)
    return std::unexpected(error_from_json("expected value" + text_position(input, 0)));
  Validated out;
  // Most texts are well formed: nlohmann judges only the others, and words
  // their errors.
  if (document_check_quick(input, out.counts)) return out;
  Counter counter(out.counts);
  bool ok = nlohmann::json::sax_parse(input.data(), input.data() + input.size(), &counter,
                                      nlohmann::json::input_format_t::json, true, false);
  if (!ok) return std::unexpected(counter.error(input));
  if (auto nul = SaxError::stray_nul(input)) return std::unexpected(std::move(*nul));
  return out;
}

// ---- stream ------------------------------------------------------------------

namespace {

bool is_white(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

void utf8_append(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

uint32_t hex4(const char* p) {
  uint32_t value = 0;
  for (int k = 0; k < 4; ++k) {
    char c = p[k];
    value <<= 4;
    if (c >= '0' && c <= '9') value |= static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') value |= static_cast<uint32_t>(c - 'a' + 10);
    else value |= static_cast<uint32_t>(c - 'A' + 10);
  }
  return value;
}

}  // namespace

void StreamSource::white() {
  // Indentation comes in runs of spaces: eight at a time.
  const char* base = input_.data();
  while (input_.size() - pos_ >= 8) {
    uint64_t w;
    std::memcpy(&w, base + pos_, 8);
    if (w != 0x2020202020202020ull) break;
    pos_ += 8;
  }
  while (pos_ < input_.size() && is_white(input_[pos_])) ++pos_;
}

static_assert(std::endian::native == std::endian::little, "the eight-byte scans read the lowest address first");

namespace {

// Offset of the first quote or backslash at or after `p` (the text was
// validated, so one follows).
std::size_t quote_or_backslash(const char* base, std::size_t size, std::size_t p) {
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  while (size - p >= 8) {
    uint64_t w;
    std::memcpy(&w, base + p, 8);
    uint64_t q = w ^ (ones * '"'), b = w ^ (ones * '\\');
    // The lowest flagged byte is exact: borrows only flag bytes above it.
    uint64_t hit = ((q - ones) & ~q & highs) | ((b - ones) & ~b & highs);
    if (hit) return p + static_cast<std::size_t>(std::countr_zero(hit) / 8);
    p += 8;
  }
  while (base[p] != '"' && base[p] != '\\') ++p;
  return p;
}

}  // namespace

uint32_t StreamSource::string_read(std::string& scratch, std::string_view& out) {
  const char* base = input_.data();
  std::size_t start = pos_ + 1;
  // Without a backslash before it, the first quote closes the string.
  std::size_t p = quote_or_backslash(base, input_.size(), start);
  if (base[p] == '"') {
    out = std::string_view(base + start, p - start);
    pos_ = p + 1;
    return static_cast<uint32_t>(p);
  }
  scratch.assign(base + start, p - start);
  while (true) {
    char c = base[p];
    if (c == '"') break;
    if (c != '\\') {
      std::size_t stop = quote_or_backslash(base, input_.size(), p);
      scratch.append(base + p, stop - p);
      p = stop;
      continue;
    }
    char e = base[p + 1];
    p += 2;
    switch (e) {
      case 'b': scratch += '\b'; break;
      case 'f': scratch += '\f'; break;
      case 'n': scratch += '\n'; break;
      case 'r': scratch += '\r'; break;
      case 't': scratch += '\t'; break;
      case 'u': {
        uint32_t code = hex4(base + p);
        p += 4;
        if (code >= 0xD800 && code <= 0xDBFF) {
          // Validated: a low surrogate escape follows.
          uint32_t low = hex4(base + p + 2);
          p += 6;
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8_append(scratch, code);
        break;
      }
      default: scratch += e; break;  // " \ /
    }
  }
  out = scratch;
  pos_ = p + 1;
  return static_cast<uint32_t>(p);
}

void StreamSource::number_read() {
  const char* base = input_.data();
  std::size_t start = pos_;
  std::size_t p = start;
  bool integer = true;
  while (p < input_.size()) {
    char c = base[p];
    if (c >= '0' && c <= '9') {
    } else if (c == '-' || c == '+') {
    } else if (c == '.' || c == 'e' || c == 'E') {
      integer = false;
    } else {
      break;
    }
    ++p;
  }
  head_.at = static_cast<uint32_t>(p - 1);
  next_ = p;
  if (integer) {
    if (base[start] == '-') {
      int64_t value = 0;
      auto [end, ec] = std::from_chars(base + start, base + p, value);
      if (ec == std::errc()) {
        head_.kind = Kind::Int;
        head_.number.i = value;
        return;
      }
    } else {
      uint64_t value = 0;
      auto [end, ec] = std::from_chars(base + start, base + p, value);
      if (ec == std::errc()) {
        head_.kind = Kind::Uint;
        head_.number.u = value;
        return;
      }
    }
  }
  double value = 0;
  // Validated, so out of range can only be an underflow, which reads as zero.
  if (std::from_chars(base + start, base + p, value).ec != std::errc()) value = base[start] == '-' ? -0.0 : 0.0;
  head_.kind = Kind::Float;
  head_.number.f = value;
}

void StreamSource::lex() {
  white();
  head_ = Head{};
  head_.at = static_cast<uint32_t>(pos_);
  char c = input_[pos_];
  switch (c) {
    case '{':
    case '[':
      head_.kind = in_object_.size() >= kMaxDepth ? Kind::TooDeep : c == '{' ? Kind::Object : Kind::Array;
      break;
    case '"': {
      head_.kind = Kind::String;
      std::size_t open = pos_;
      head_.at = string_read(text_scratch_, head_.text);
      next_ = pos_;
      pos_ = open;
      break;
    }
    case 't':
      head_.kind = Kind::Bool;
      head_.boolean = true;
      head_.at = static_cast<uint32_t>(pos_ + 3);
      next_ = pos_ + 4;
      break;
    case 'f':
      head_.kind = Kind::Bool;
      head_.at = static_cast<uint32_t>(pos_ + 4);
      next_ = pos_ + 5;
      break;
    case 'n':
      head_.kind = Kind::Null;
      head_.at = static_cast<uint32_t>(pos_ + 3);
      next_ = pos_ + 4;
      break;
    default: number_read(); break;
  }
  lexed_ = true;
}

const Head& StreamSource::head() {
  if (!lexed_) lex();
  return head_;
}

uint32_t StreamSource::count() {
  head();
  return counts_[ordinal_];
}

void StreamSource::skip() {
  head();
  lexed_ = false;
  if (head_.kind != Kind::Array && head_.kind != Kind::Object && head_.kind != Kind::TooDeep) {
    pos_ = next_;
    return;
  }
  // A whole container: to its matching bracket, counting the containers
  // inside so the counts stay in step.
  const char* base = input_.data();
  std::size_t p = pos_;
  std::size_t depth = 0;
  while (true) {
    char c = base[p];
    if (c == '"') {
      ++p;
      while (true) {
        const char* hit = static_cast<const char*>(std::memchr(base + p, '"', input_.size() - p));
        std::size_t quote = static_cast<std::size_t>(hit - base);
        // Escaped when preceded by an odd run of backslashes.
        std::size_t slashes = 0;
        while (base[quote - 1 - slashes] == '\\') ++slashes;
        p = quote + 1;
        if (slashes % 2 == 0) break;
      }
      continue;
    }
    if (c == '[' || c == '{') {
      ++depth;
      ++ordinal_;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) {
        pos_ = p + 1;
        return;
      }
    }
    ++p;
  }
}

void StreamSource::enter() {
  head();
  lexed_ = false;
  in_object_.push_back(head_.kind == Kind::Object);
  ++ordinal_;
  ++pos_;
}

bool StreamSource::more() {
  white();
  if (input_[pos_] == ',') {
    ++pos_;
    white();
  }
  char c = input_[pos_];
  if (c == ']' || c == '}') {
    close_at_ = static_cast<uint32_t>(pos_);
    return false;
  }
  if (in_object_.back()) {
    key_at_ = string_read(key_scratch_[in_object_.size() - 1], key_);
    white();
    ++pos_;  // ':'
  }
  lexed_ = false;
  return true;
}

void StreamSource::leave() {
  pos_ = close_at_ + 1;
  in_object_.pop_back();
  lexed_ = false;
}

}  // namespace quenlow::json
