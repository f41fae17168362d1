#include "core/json/codec.hpp"

#include <cstdio>

namespace quenlow::json {

static std::string debug_string(std::string_view text) {
  std::string out = "\"";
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

std::string Cursor::describe(uint32_t index) const {
  const Node& n = doc.nodes[index];
  switch (n.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return n.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Int: return "integer `" + std::to_string(n.number.i) + "`";
    case Kind::Uint: return "integer `" + std::to_string(n.number.u) + "`";
    case Kind::Float: return "floating point `" + format_double(n.number.f) + "`";
    case Kind::String: return "string " + debug_string(doc.text(n));
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    case Kind::TooDeep: return "sequence";
  }
  return "value";
}

void Cursor::invalid_type(uint32_t index, std::string_view expected) const {
  check_depth(index);
  fail("invalid type: " + describe(index) + ", expected " + std::string(expected), doc.nodes[index].at);
}

void Cursor::invalid_value(uint32_t index, std::string_view expected) const {
  fail("invalid value: " + describe(index) + ", expected " + std::string(expected), doc.nodes[index].at);
}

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

void fail_missing_field(const Cursor& c, std::string_view key, uint64_t at) {
  c.fail("missing field `" + std::string(key) + "`", at);
}

void fail_duplicate_field(const Cursor& c, std::string_view key, uint64_t at) {
  c.fail("duplicate field `" + std::string(key) + "`", at);
}

void fail_unknown_field(const Cursor& c, std::string_view key, const std::string_view* keys, std::size_t count,
                        uint64_t at) {
  std::string text = "unknown field `" + std::string(key) + "`, ";
  text += count == 0 ? "there are no fields" : "expected " + one_of(keys, count);
  c.fail(std::move(text), at);
}

void fail_invalid_length(const Cursor& c, std::size_t length, std::string_view name, std::size_t fields, uint64_t at) {
  c.fail("invalid length " + std::to_string(length) + ", expected struct " + std::string(name) + " with " +
             std::to_string(fields) + (fields == 1 ? " element" : " elements"),
         at);
}

void read_enum_word(const Cursor& c, uint32_t i, std::string_view type_name, const std::string_view* words,
                    std::size_t count, std::size_t& index) {
  c.check_depth(i);
  const Node& n = c.node(i);
  std::string_view word;
  uint64_t at = n.at;
  if (n.kind == Kind::String) {
    word = c.doc.text(n);
  } else if (n.kind == Kind::Object) {
    if (n.end != i + 2) c.invalid_value(i, "map with a single key");
    const Node& member = c.node(i + 1);
    word = c.doc.key(member);
    at = member.key_at;
    if (member.kind != Kind::Null) c.invalid_type(i + 1, "unit variant");
  } else {
    c.invalid_type(i, "enum " + std::string(type_name));
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (words[k] == word) {
      index = k;
      return;
    }
  }
  c.fail("unknown variant `" + std::string(word) + "`, " + (count ? "expected " + one_of(words, count) : "there are no variants"), at);
}

static Value read_value(const Cursor& c, uint32_t i) {
  c.check_depth(i);
  const Node& n = c.node(i);
  switch (n.kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return n.boolean;
    case Kind::Int: return n.number.i;
    case Kind::Uint: return n.number.u;
    case Kind::Float: return n.number.f;
    case Kind::String: return std::string(c.doc.text(n));
    case Kind::Array: {
      Value array = Value::array();
      for (uint32_t child = i + 1; child < n.end; child = c.doc.next(child)) array.push_back(read_value(c, child));
      return array;
    }
    case Kind::Object: {
      Value object = Value::object();
      for (uint32_t child = i + 1; child < n.end; child = c.doc.next(child))
        object[std::string(c.doc.key(c.node(child)))] = read_value(c, child);
      return object;
    }
    case Kind::TooDeep: break;
  }
  c.fail("recursion limit exceeded", n.at);
}

void Codec<Value>::read(const Cursor& c, uint32_t i, Value& out) { out = read_value(c, i); }

void read_extra_member(const Cursor& c, uint32_t i, ExtraMembers& extra) {
  std::string key(c.doc.key(c.node(i)));
  Value value = read_value(c, i);
  for (auto& [k, v] : extra) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  extra.emplace_back(std::move(key), std::move(value));
}

void read_extra_member(const Cursor& c, uint32_t i, SortedExtraMembers& extra) {
  extra.insert_or_assign(std::string(c.doc.key(c.node(i))), read_value(c, i));
}

bool value_equal(const Value& a, const Value& b) {
  if (a.type() != b.type()) {
    // Integers of either sign kind compare by value; a float never equals an integer.
    if (a.is_number_integer() && b.is_number_integer()) {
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
      for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
        if (ia.key() != ib.key() || !value_equal(ia.value(), ib.value())) return false;
      return true;
    }
    default: return a == b;
  }
}

std::string value_compact(const Value& v) {
  Writer w(false);
  w.value(v);
  return w.take();
}

}  // namespace quenlow::json
