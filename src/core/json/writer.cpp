/*
 * Builds JSON text by appending to one string as calls arrive. A value, key or opening bracket
 * first passes through before_value(), which hands a full buffer to the sink, if one is set, and
 * writes the comma and line break the new item needs. The stack of open containers drives both
 * commas and indentation, so begin and end calls must pair up. When streaming, finish with
 * flush(), since the last piece stays in the buffer until then.
 */
#include "core/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace quenlow::json {

namespace {

// Whether any of eight bytes is a quote, a backslash or a control character.
bool needs_escape(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  uint64_t q = w ^ (ones * '"'), b = w ^ (ones * '\\');
  // XOR turns a searched byte into zero, and subtracting one from zero sets the high bit; the last
  // term does the same for bytes below 0x20. The & ~ parts drop bytes of 0x80 and up. A borrow can
  // mark a neighbour wrongly, but only beside a real match, so the yes or no holds.
  return (((q - ones) & ~q) | ((b - ones) & ~b) | ((w - ones * 0x20) & ~w)) & highs;
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  // Bytes from run up to i wait to be copied and go out in one append at the next escape or the
  // end.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Eight bytes at a time past those that stand as they are.
    while (text.size() - i >= 8) {
      uint64_t w;
      std::memcpy(&w, text.data() + i, 8);
      if (needs_escape(w)) break;
      i += 8;
    }
    if (i == text.size()) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The byte that stopped the skip may lie further on, so plain ones before it are stepped over
    // here and the skip is tried again.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0x0F];
    }
  }
  out.append(text.data() + run, text.size() - run);
}

std::string format_double(double value) {
  if (!std::isfinite(value)) return "null";
  // Shortest digits of the value, then laid out as the serde/ryu writers do,
  // so a number such as 100000.0 or 0.001 comes back as it was written
  // (std::to_chars alone would pick the shorter "1e+05").
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  std::size_t e = text.find('e');
  std::string digits(text.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // the decimal point
  int exponent = 0;
  // from_chars accepts no leading plus sign, so it is stepped over; a minus is kept.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  // 100000.0 arrives as 1e+05: digits "1", point 6, so five zeros follow. 1e16 has point 17 and
  // falls through to the exponent form.
  if (length <= point && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (0 < point && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    // 0.001 has point -2: two zeros, then the digit 1.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(has_items_.size() * 2, ' ');
}

void Writer::stream(std::function<void(std::string_view)> sink, std::size_t chunk) {
  sink_ = std::move(sink);
  chunk_ = chunk;
  out_.reserve(chunk + chunk / 4);
}

void Writer::flush() {
  if (!sink_ || out_.empty()) return;
  // The sink gets a view of out_, which is cleared right after, so it must copy what it keeps.
  sink_(out_);
  out_.clear();
}

void Writer::before_value() {
  // Checked before the item is added, so a piece can run past chunk_. Commas depend on has_items_,
  // not on out_, so emptying the buffer loses no state.
  if (sink_ && out_.size() >= chunk_) flush();
  if (after_key_) {
    // key() already wrote the comma and marked the item.
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (pretty_) newline_indent();
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  has_items_.push_back(false);
}

void Writer::end_object() {
  bool had = has_items_.back();
  // Popped first, so the closing bracket is indented like the line that opened it.
  has_items_.pop_back();
  if (pretty_ && had) newline_indent();
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  has_items_.push_back(false);
}

void Writer::end_array() {
  bool had = has_items_.back();
  has_items_.pop_back();
  if (pretty_ && had) newline_indent();
  out_ += ']';
}

void Writer::key(std::string_view name) {
  before_value();
  out_ += '"';
  append_escaped(out_, name);
  out_ += pretty_ ? "\": " : "\":";
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::integer(int64_t value) {
  before_value();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
}

void Writer::unsigned_integer(uint64_t value) {
  before_value();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
}

void Writer::floating(double value) {
  before_value();
  out_ += format_double(value);
}

void Writer::string(std::string_view value) {
  before_value();
  out_ += '"';
  append_escaped(out_, value);
  out_ += '"';
}

void Writer::raw(std::string_view json) {
  before_value();
  out_ += json;
}

void Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: null(); break;
    case Value::value_t::boolean: boolean(v.get<bool>()); break;
    case Value::value_t::number_integer: integer(v.get<int64_t>()); break;
    case Value::value_t::number_unsigned: unsigned_integer(v.get<uint64_t>()); break;
    case Value::value_t::number_float: floating(v.get<double>()); break;
    case Value::value_t::string: string(v.get_ref<const std::string&>()); break;
    case Value::value_t::array:
      begin_array();
      for (const auto& item : v) value(item);
      end_array();
      break;
    case Value::value_t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        value(it.value());
      }
      end_object();
      break;
    // Kinds without a JSON form, such as binary, become null.
    default: null(); break;
  }
}

}  // namespace quenlow::json
