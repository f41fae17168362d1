// Streaming JSON writer: pretty (two-space indent, no trailing newline) or
// compact, straight from records without an intermediate tree.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenlow::json {

using Value = nlohmann::json;  // generic value: object keys in byte order

class Writer {
 public:
  explicit Writer(bool pretty, std::size_t expected_size = 0) : pretty_(pretty) { out_.reserve(expected_size > 128 ? expected_size : 128); }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  void integer(int64_t value);
  void unsigned_integer(uint64_t value);
  void floating(double value);
  void string(std::string_view value);
  void value(const Value& value);
  // A pre-serialised compact JSON value, written as is (compact mode only;
  // in pretty mode, scalars alone).
  void raw(std::string_view json);
  bool pretty() const { return pretty_; }

  // Hands the text to `sink` in pieces of about `chunk` bytes while it is
  // written, so a large document never stands whole in memory; flush()
  // hands over the rest. The pieces join to exactly the text take() would give.
  void stream(std::function<void(std::string_view)> sink, std::size_t chunk);
  void flush();

  std::string& text() { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();

  std::string out_;
  bool pretty_;
  // Per open container: has it written an element yet?
  std::vector<bool> has_items_;
  bool after_key_ = false;
  std::function<void(std::string_view)> sink_;
  std::size_t chunk_ = 0;
};

// JSON string body escaping: \" \\ \b \t \n \f \r, other controls as \u00xx,
// everything else (including "/" and DEL) as its own UTF-8 bytes.
void append_escaped(std::string& out, std::string_view text);
// Shortest round-trip text of a double, always with a decimal point or exponent,
// in the serde/ryu layout: "1.0", "100000.0", "0.0001", "1e-7", "1e21".
std::string format_double(double value);

}  // namespace quenlow::json
