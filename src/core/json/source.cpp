/*
 * Gives record readers the same pull-style walk over two representations: an index stepping
 * through a flat node list, and a byte position stepping through text that has already been
 * validated. In the text walk, head() lexes the value in hand without consuming it, and skip() or
 * enter() then moves on. Inside a container, more() comes before each child and leave() after it
 * has answered false. Counts are found by ordinal, so each opening bracket passed, entered or
 * skipped, must advance that ordinal once. Scanning relies on the earlier validation for most of
 * its bounds.
 */
#include "core/json/source.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>


namespace quenlow::json {

// ---- tree ------------------------------------------------------------------

const Head& TreeSource::head() {
  if (head_of_ == index_) return head_;
  const Node& n = doc_.nodes[index_];
  head_.kind = n.kind;
  head_.boolean = n.boolean;
  head_.at = n.at;
  // The union members share the same eight bytes, so this one copy serves integers and doubles
  // alike.
  head_.number.u = n.number.u;
  head_.text = n.kind == Kind::String ? doc_.text(n) : std::string_view{};
  head_of_ = index_;
  return head_;
}

// Hops from child to child, passing over each subtree, so the cost grows with the direct children
// only. For [1,[2,3],4] at index 0 it visits nodes 1, 2 and 5 and answers 3.
uint32_t TreeSource::count() const {
  const Node& n = doc_.nodes[index_];
  uint32_t count = 0;
  for (uint32_t child = index_ + 1; child < n.end; child = doc_.next(child)) ++count;
  return count;
}

// The saved end index is both the limit more() tests and the place leave() resumes. In an empty
// container the incremented index already equals it, so more() is false at once.
void TreeSource::enter() {
  open_.push_back(doc_.nodes[index_].end);
  containers_.push_back(index_);
  ++index_;
}

// Jumps to the saved end, so children left unread are passed over too.
void TreeSource::leave() {
  index_ = open_.back();
  open_.pop_back();
  containers_.pop_back();
}

// ---- stream ------------------------------------------------------------------

namespace {

bool is_white(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Example: 0x20AC takes the three-byte branch and gives E2 82 AC.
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

// Expects four valid hex digits: a character outside 0-9 and a-f is taken as an uppercase digit
// without a check.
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
    // XOR turns each sought byte into zero, and the expression below sets the high bit of zero
    // bytes.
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
  // No escapes: the view points into the input and `scratch` is left untouched.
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
        // Code points above 0xFFFF come as two escapes. D83D then DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600.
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
  // This view lasts only until `scratch` is written again.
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
  // pos_ stays on the first character and only next_ records the end, so the number remains in
  // hand until skip().
  head_.at = static_cast<uint32_t>(p - 1);
  next_ = p;
  // A leading minus selects Int, otherwise Uint. An integer too large for its 64-bit type, such as
  // 18446744073709551616, falls through and is read as a double.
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
      // With kMaxDepth containers already entered, another is marked TooDeep, the same limit the
      // document builder applies.
      head_.kind = in_object_.size() >= kMaxDepth ? Kind::TooDeep : c == '{' ? Kind::Object : Kind::Array;
      break;
    case '"': {
      head_.kind = Kind::String;
      std::size_t open = pos_;
      head_.at = string_read(text_scratch_, head_.text);
      next_ = pos_;
      // string_read moved past the string; going back keeps pos_ at the start of the value in
      // hand, as for other kinds.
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

// Must be called before enter(), which moves ordinal_ on to the next container. With parts of 3
// and 2 counts, ordinal 4 passes the first part and reads entry 1 of the second.
uint32_t StreamSource::count() {
  head();
  // Ordinals only grow: the part in hand, or one after it.
  while (ordinal_ - part_first_ >= parts_[part_].size()) part_first_ += static_cast<uint32_t>(parts_[part_++].size());
  return parts_[part_][ordinal_ - part_first_];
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
    // Brackets inside strings must not change the depth, so strings are passed whole. The backward
    // count of backslashes stops at the opening quote at the latest.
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
      // The skipped container counts as well: skipping [[1],2] advances the ordinal by two.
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

// The previous child must already be skipped or left, since pos_ has to stand just after it. On
// false, pos_ stays on the closing bracket.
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
    // Each depth has its own buffer, so an escaped key inside a nested object doesn't overwrite
    // the text of an outer key.
    key_at_ = string_read(key_scratch_[in_object_.size() - 1], key_);
    white();
    ++pos_;  // ':'
  }
  lexed_ = false;
  return true;
}

void StreamSource::leave() {
  // close_at_ is shared by all depths, so more() must have just answered false for this very
  // container.
  pos_ = close_at_ + 1;
  in_object_.pop_back();
  lexed_ = false;
}

}  // namespace quenlow::json
