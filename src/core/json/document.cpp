#include "core/json/document.hpp"

#include "core/json/source.hpp"

#include <cstring>
#include <iterator>
#include <optional>

#include "core/json/sax_error.hpp"

namespace quenlow::json {

std::string text_position(std::string_view input, uint64_t offset) {
  if (offset > input.size()) offset = input.size();
  uint64_t line = 1;
  uint64_t line_start = 0;
  const char* base = input.data();
  const char* p = base;
  const char* stop = base + offset;
  while (p < stop) {
    const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(stop - p));
    if (!hit) break;
    p = static_cast<const char*>(hit) + 1;
    ++line;
    line_start = static_cast<uint64_t>(p - base);
  }
  uint64_t column = offset - line_start + (offset < input.size() ? 1 : 0);
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string Document::position(uint64_t offset) const { return text_position(input, offset); }

namespace {

// Input iterator that publishes how far the lexer has read, so callbacks know
// where their token ended.
struct TrackingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p;
  const char** published;

  reference operator*() const { return *p; }
  TrackingIterator& operator++() {
    ++p;
    *published = p;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackingIterator& other) const { return p == other.p; }
};

class Builder : public SaxError {
 public:
  Builder(Document& doc, const char** consumed) : doc_(doc), consumed_(consumed) {}

  // A value skipped inside a part too deep to keep is no reason to stop:
  // the rest of the text must still be checked for its syntax.
  bool null() {
    scalar(Kind::Null, last());
    return true;
  }
  bool boolean(bool v) {
    if (!scalar(Kind::Bool, last())) return true;
    doc_.nodes.back().boolean = v;
    return true;
  }
  bool number_integer(int64_t v) {
    if (scalar(Kind::Int, number_end())) doc_.nodes.back().number.i = v;
    return true;
  }
  bool number_unsigned(uint64_t v) {
    if (scalar(Kind::Uint, number_end())) doc_.nodes.back().number.u = v;
    return true;
  }
  bool number_float(double v, const std::string&) {
    if (scalar(Kind::Float, number_end())) doc_.nodes.back().number.f = v;
    return true;
  }
  bool string(std::string& v) {
    if (!scalar(Kind::String, last())) return true;
    Node& n = doc_.nodes.back();
    n.text_length = static_cast<uint32_t>(v.size());
    if (auto start = unescaped_start(v, n.at)) {
      n.text_in_input = true;
      n.number.text_offset = *start;
    } else {
      n.number.text_offset = doc_.pool.size();
      doc_.pool += v;
    }
    return true;
  }
  bool binary(binary_t&) { return true; }

  bool start_object(std::size_t) { return open(Kind::Object); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    if (skip_depth_) return true;
    pending_key_length_ = static_cast<uint32_t>(k.size());
    pending_key_at_ = last();
    auto start = unescaped_start(k, pending_key_at_);
    pending_key_in_input_ = start.has_value();
    if (start) {
      pending_key_offset_ = *start;
    } else {
      pending_key_offset_ = static_cast<uint32_t>(doc_.pool.size());
      doc_.pool += k;
    }
    return true;
  }

 private:
  uint32_t last() const { return static_cast<uint32_t>(*consumed_ - doc_.input.data()) - 1; }

  // Where the decoded text `v`, whose closing quote is at `close`, starts in
  // the input when it stands there unchanged. A text with escapes is longer
  // in the input than decoded, so an opening quote right before the same
  // bytes, none of them a backslash, proves there were none.
  std::optional<uint32_t> unescaped_start(const std::string& v, uint32_t close) const {
    if (v.size() >= close) return std::nullopt;
    uint32_t start = close - static_cast<uint32_t>(v.size());
    const char* at = doc_.input.data() + start;
    if (at[-1] != '"' || std::memcmp(at, v.data(), v.size()) != 0) return std::nullopt;
    if (std::memchr(at, '\\', v.size()) != nullptr) return std::nullopt;
    return start;
  }
  uint32_t number_end() const {
    // The lexer read one character past a number unless the input ended.
    uint32_t read = static_cast<uint32_t>(*consumed_ - doc_.input.data());
    char c = doc_.input[read - 1];
    return (c >= '0' && c <= '9') ? read - 1 : read - 2;
  }

  Node& push(Kind kind, uint32_t at) {
    Node& n = doc_.nodes.emplace_back();
    n.kind = kind;
    n.at = at;
    if (in_object_.size() && in_object_.back()) {
      n.key_in_input = pending_key_in_input_;
      n.key_offset = pending_key_offset_;
      n.key_length = pending_key_length_;
      n.key_at = pending_key_at_;
    }
    return n;
  }

  bool scalar(Kind kind, uint32_t at) {
    if (skip_depth_) return false;
    push(kind, at);
    return true;
  }

  bool open(Kind kind) {
    if (skip_depth_) {
      ++skip_depth_;
      return true;
    }
    if (open_.size() >= kMaxDepth) {
      // Too deep to be read: keep one marker and skip the contents.
      push(Kind::TooDeep, last());
      skip_depth_ = 1;
      return true;
    }
    push(kind, last());
    open_.push_back(static_cast<uint32_t>(doc_.nodes.size() - 1));
    in_object_.push_back(kind == Kind::Object);
    return true;
  }

  bool close() {
    if (skip_depth_) {
      --skip_depth_;
      return true;
    }
    Node& n = doc_.nodes[open_.back()];
    n.end = static_cast<uint32_t>(doc_.nodes.size());
    n.close_at = last();
    open_.pop_back();
    in_object_.pop_back();
    return true;
  }

  Document& doc_;
  const char** consumed_;
  std::vector<uint32_t> open_;
  std::vector<bool> in_object_;
  std::size_t skip_depth_ = 0;
  uint32_t pending_key_offset_ = 0;
  uint32_t pending_key_length_ = 0;
  uint32_t pending_key_at_ = 0;
  bool pending_key_in_input_ = false;
};

}  // namespace

static std::string syntax_message(std::string_view what, std::string_view token, uint64_t position, std::string_view input) {
  bool at_end = position + 1 >= input.size() && token.empty();
  if (at_end || what.find("unexpected end of input") != std::string::npos) return "EOF while parsing a value";
  if (what.find("expected end of input") != std::string::npos) return "trailing characters";
  // nlohmann: "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: 'x'"
  std::string detail(what);
  auto colon = detail.find(": ");
  if (colon != std::string::npos) detail = detail.substr(colon + 2);
  auto dash = detail.find(" - ");
  if (dash != std::string::npos) detail = detail.substr(dash + 3);
  auto semi = detail.find("; last read");
  if (semi != std::string::npos) detail = detail.substr(0, semi);
  return detail;
}

AppError SaxError::error(std::string_view input) const {
  return error_from_json(syntax_message(text, token, position, input) + text_position(input, position));
}

std::optional<AppError> SaxError::stray_nul(std::string_view input) {
  auto nul = input.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  return error_from_json("trailing characters" + text_position(input, nul));
}

Result<Document> document_parse(std::string_view input) {
  if (input.size() >= UINT32_MAX)
    return std::unexpected(error_from_json("This JSON document is too large to read."));
  Document doc;
  doc.input = input;
  // nlohmann skips a leading UTF-8 byte-order mark; here only white space may
  // stand around the value, and no JSON value starts with 0xEF.
  if (!input.empty() && static_cast<unsigned char>(input[0]) == 0xEF)
    return std::unexpected(error_from_json("expected value" + doc.position(0)));
  // Every value after the first follows a ',' or an opening bracket, so this
  // bound avoids copying the node list while it grows. Decoded strings never
  // exceed the input; untouched reserve costs no memory.
  std::size_t bound = 1;
  for (char c : input) bound += (c == ',') | (c == '[') | (c == '{');
  doc.nodes.reserve(bound);
  doc.pool.reserve(input.size());
  const char* consumed = input.data();
  Builder builder(doc, &consumed);
  TrackingIterator first{input.data(), &consumed};
  TrackingIterator last{input.data() + input.size(), &consumed};
  bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
  if (!ok) return std::unexpected(builder.error(input));
  if (auto nul = SaxError::stray_nul(input)) return std::unexpected(std::move(*nul));
  return doc;
}

}  // namespace quenlow::json
