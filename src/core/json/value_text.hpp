// ValueText: a generic value that a record carries, held as its compact
// canonical text (objects keyed in byte order, a repeated key keeping its last
// value, numbers and strings as the writer gives them) instead of a tree. A
// tree node costs tens of bytes even for `[]`; the text costs its own bytes.
// The reader checks the value once, with the same errors and positions as a
// tree read; the pretty writer re-indents it, so written bytes do not change.
// Code that needs to look inside parses it with tree().
#pragma once

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"

namespace quenlow::json {

class ValueText {
 public:
  ValueText() = default;  // null
  // Implicit, so values built as trees can be stored as they are.
  ValueText(const Value& value) : text_(value_compact(value)) {}

  // Takes a text already in canonical form, as the reader makes it.
  static ValueText from_canonical(std::string text) {
    ValueText out;
    out.text_ = std::move(text);
    return out;
  }

  const std::string& text() const { return text_; }
  Value tree() const { return Value::parse(text_); }

  // The meaning of value_equal: 1 and 1.0 differ, key order does not matter,
  // and -0.0 equals 0.0 (the one case where equal values have other texts).
  friend inline bool operator==(const ValueText& a, const ValueText& b);

 private:
  std::string text_ = "null";
};

// Writes canonical text as the tree writer would write its value: as it is in
// compact mode, re-indented in pretty mode.
inline void value_text_write(Writer& w, std::string_view canonical);

namespace detail {

// One member of an object being put into canonical form: its decoded key in a
// side buffer, its `"key":value` text in the output.
struct MemberSpan {
  std::size_t key_from, key_size;
  std::size_t from, size;
};

// Replaces the members written from `base` on by `{`, the members in key byte
// order (a repeated key keeping its last value), and `}`.
inline void canonical_object_close(std::string& out, std::size_t base, std::vector<MemberSpan>& members,
                                   const std::string& keys) {
  auto key = [&](const MemberSpan& m) { return std::string_view(keys).substr(m.key_from, m.key_size); };
  std::stable_sort(members.begin(), members.end(),
                   [&](const MemberSpan& a, const MemberSpan& b) { return key(a) < key(b); });
  std::string body = out.substr(base);
  out.resize(base);
  out += '{';
  bool first = true;
  for (std::size_t k = 0; k < members.size(); ++k) {
    // Of members with one key, the last given stands.
    if (k + 1 < members.size() && key(members[k]) == key(members[k + 1])) continue;
    if (!first) out += ',';
    first = false;
    out.append(body, members[k].from - base, members[k].size);
  }
  out += '}';
}

template <class N>
void append_number(std::string& out, N value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

// Appends the canonical text of the value in hand and moves past it. Errors
// and positions are those of read_value.
template <class S>
void canonical_append(S& s, std::string& out) {
  const Head& n = s.head();
  switch (n.kind) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += n.boolean ? "true" : "false"; break;
    case Kind::Int: append_number(out, n.number.i); break;
    case Kind::Uint: append_number(out, n.number.u); break;
    case Kind::Float: out += format_double(n.number.f); break;
    case Kind::String:
      out += '"';
      append_escaped(out, n.text);
      out += '"';
      break;
    case Kind::Array: {
      out += '[';
      s.enter();
      bool first = true;
      while (s.more()) {
        if (!first) out += ',';
        first = false;
        canonical_append(s, out);
      }
      s.leave();
      out += ']';
      return;
    }
    case Kind::Object: {
      std::size_t base = out.size();
      std::vector<MemberSpan> members;
      std::string keys;
      s.enter();
      while (s.more()) {
        std::string_view key = s.key();
        MemberSpan member{keys.size(), key.size(), out.size(), 0};
        keys += key;
        out += '"';
        append_escaped(out, key);
        out += "\":";
        canonical_append(s, out);
        member.size = out.size() - member.from;
        members.push_back(member);
      }
      s.leave();
      canonical_object_close(out, base, members, keys);
      return;
    }
    case Kind::TooDeep: read_fail("recursion limit exceeded", n.at);
  }
  s.skip();
}

}  // namespace detail

template <>
struct Codec<ValueText> {
  static constexpr std::string_view expecting = Codec<Value>::expecting;
  template <class S>
  static void read(S& s, ValueText& out) {
    std::string text;
    // Sized from the children's count, at their shortest written form, so a
    // large value is not copied as it grows; room that is never written to
    // takes no memory.
    const Head& n = s.head();
    if (n.kind == Kind::Array) text.reserve(std::size_t{s.count()} * 3 + 2);
    if (n.kind == Kind::Object) text.reserve(std::size_t{s.count()} * 6 + 2);
    detail::canonical_append(s, text);
    out = ValueText::from_canonical(std::move(text));
  }
  static void write(Writer& w, const ValueText& v) { value_text_write(w, v.text()); }
};


inline bool operator==(const ValueText& a, const ValueText& b) {
  if (a.text_ == b.text_) return true;
  // Zero and negative zero compare equal as values but are written apart;
  // only then do the trees decide.
  constexpr std::string_view negative_zero = "-0.0";
  if (a.text_.find(negative_zero) == std::string::npos && b.text_.find(negative_zero) == std::string::npos) return false;
  Value ta = Value::parse(a.text_, nullptr, false), tb = Value::parse(b.text_, nullptr, false);
  return !ta.is_discarded() && !tb.is_discarded() && value_equal(ta, tb);
}

namespace detail {

// Index past the closing quote of the string token whose opening quote is at `at`.
inline std::size_t string_end(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
  return i + 1;
}

inline int hex_digit(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// The body of a string token as the writer escapes it (append_escaped).
inline std::string string_decode(std::string_view token) {
  std::string_view body = token.substr(1, token.size() - 2);
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') {
      out += body[i];
      continue;
    }
    char e = body[++i];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u':
        // Only control characters are written as \u00xx.
        out += static_cast<char>(hex_digit(body[i + 3]) * 16 + hex_digit(body[i + 4]));
        i += 4;
        break;
      default: out += e; break;  // " and backslash
    }
  }
  return out;
}

}  // namespace detail

inline void value_text_write(Writer& w, std::string_view text) {
  if (!w.pretty()) {
    w.raw(text);
    return;
  }
  for (std::size_t i = 0; i < text.size();) {
    switch (text[i]) {
      case '[': w.begin_array(); ++i; break;
      case ']': w.end_array(); ++i; break;
      case '{': w.begin_object(); ++i; break;
      case '}': w.end_object(); ++i; break;
      case ',': ++i; break;
      case '"': {
        std::size_t end = detail::string_end(text, i);
        std::string_view token = text.substr(i, end - i);
        if (end < text.size() && text[end] == ':') {
          if (token.find('\\') == std::string_view::npos)
            w.key(token.substr(1, token.size() - 2));
          else
            w.key(detail::string_decode(token));
          i = end + 1;
        } else {
          w.raw(token);
          i = end;
        }
        break;
      }
      default: {  // a number, true, false or null
        std::size_t end = std::min(text.find_first_of(",]}", i), text.size());
        w.raw(text.substr(i, end - i));
        i = end;
      }
    }
  }
}


}  // namespace quenlow::json
