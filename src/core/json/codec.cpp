/*
 * Words the errors of the JSON readers and supplies deep comparison and compact text for generic
 * values. Each fail function builds its message from the offending value, key or word and ends in
 * read_fail, which throws ReadFailure and so abandons the read at once. The entry points in
 * codec.hpp catch it and turn it into an error result, some of them adding the text position.
 */
#include "core/json/codec.hpp"

#include <cstdio>

namespace quenlow::json {

static std::string debug_string(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up pass through unchanged and UTF-8 stays intact; as
  // negative chars they would match the control test below.
  for (unsigned char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (ch < 0x20 || ch == 0x7F) {
          char buffer[12];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", ch);
          out += buffer;
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  return out + "\"";
}

std::string describe(const Head& n) {
  switch (n.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return n.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Int: return "integer `" + std::to_string(n.number.i) + "`";
    case Kind::Uint: return "integer `" + std::to_string(n.number.u) + "`";
    case Kind::Float: return "floating point `" + format_double(n.number.f) + "`";
    case Kind::String: return "string " + debug_string(n.text);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    case Kind::TooDeep: return "sequence";
  }
  return "value";
}

void fail_invalid_type(const Head& n, std::string_view expected) {
  // Must come before the message is built: describe calls a too-deep value a sequence, which would
  // hide the recursion limit error.
  check_depth(n);
  read_fail("invalid type: " + describe(n) + ", expected " + std::string(expected), n.at);
}

void fail_invalid_value(const Head& n, std::string_view expected) {
  read_fail("invalid value: " + describe(n) + ", expected " + std::string(expected), n.at);
}

// Needs at least one name for a sensible result, so callers handle a count of zero themselves. Two
// names give `a` or `b`, three give one of `a`, `b`, `c`.
std::string one_of(const std::string_view* names, std::size_t count) {
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (count == 1) return quoted(names[0]);
  if (count == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

void fail_missing_field(std::string_view key, uint64_t at) { read_fail("missing field `" + std::string(key) + "`", at); }

void fail_duplicate_field(std::string_view key, uint64_t at) { read_fail("duplicate field `" + std::string(key) + "`", at); }

void fail_unknown_field(std::string_view key, const std::string_view* keys, std::size_t count, uint64_t at) {
  std::string text = "unknown field `" + std::string(key) + "`, ";
  text += count == 0 ? "there are no fields" : "expected " + one_of(keys, count);
  read_fail(std::move(text), at);
}

// The length is what the array held, while fields is the record's full field count, even if fewer
// would have been accepted: one element for a two-field record Pair reads "invalid length 1,
// expected struct Pair with 2 elements".
void fail_invalid_length(std::size_t length, std::string_view name, std::size_t fields, uint64_t at) {
  read_fail("invalid length " + std::to_string(length) + ", expected struct " + std::string(name) + " with " +
                std::to_string(fields) + (fields == 1 ? " element" : " elements"),
            at);
}

void fail_unknown_variant(std::string_view word, const std::string_view* words, std::size_t count, uint64_t at) {
  read_fail("unknown variant `" + std::string(word) + "`, " + (count ? "expected " + one_of(words, count) : "there are no variants"), at);
}

bool value_equal(const Value& a, const Value& b) {
  if (a.type() != b.type()) {
    // Integers of either sign kind compare by value; a float never equals an integer.
    if (a.is_number_integer() && b.is_number_integer()) {
      // The types differ, so b is the signed one here. Its sign is tested before the cast, since
      // -1 would otherwise become 18446744073709551615 and equal that unsigned value.
      if (a.is_number_unsigned()) return b.get<int64_t>() >= 0 && a.get<uint64_t>() == static_cast<uint64_t>(b.get<int64_t>());
      return a.get<int64_t>() >= 0 && static_cast<uint64_t>(a.get<int64_t>()) == b.get<uint64_t>();
    }
    return false;
  }
  switch (a.type()) {
    case Value::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!value_equal(a[i], b[i])) return false;
      return true;
    }
    case Value::value_t::object: {
      if (a.size() != b.size()) return false;
      // Walks both objects in step, which works because generic objects keep their keys in byte
      // order: equal objects meet the same key at each step, whatever order the members were added
      // in. The size check above keeps ib from running past its end.
      for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
        if (ia.key() != ib.key() || !value_equal(ia.value(), ib.value())) return false;
      return true;
    }
    // Only scalars of the same type arrive here, so the library's own comparison cannot equate 1
    // with 1.0.
    default: return a == b;
  }
}

std::string value_compact(const Value& v) {
  Writer w(false);
  w.value(v);
  return w.take();
}

}  // namespace quenlow::json
