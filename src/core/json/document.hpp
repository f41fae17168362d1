// A parsed JSON text held as a flat list of nodes in document order, with the
// position of every value, so record readers can report "... at line L column C".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quenlow::json {

// Containers nested deeper than this (the document itself counting as the
// first level) are refused when a reader needs them; skipped members may nest
// to any depth.
inline constexpr std::size_t kMaxDepth = 127;

enum class Kind : uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object, TooDeep };

// Offsets are 32-bit: every document the application reads is far below 4 GiB.
struct Node {
  Kind kind;
  bool boolean = false;
  // The text stands unchanged in the input (no escapes) and is read there
  // rather than copied into the pool.
  bool key_in_input = false;
  bool text_in_input = false;
  uint32_t key_length = 0;
  uint32_t text_length = 0;
  uint32_t end = 0;         // containers: index one past the last node of the subtree
  uint32_t key_offset = 0;  // member key in the pool or the input
  uint32_t at = 0;          // byte offset of the value's last character (containers: the opening bracket)
  uint32_t close_at = 0;    // containers: byte offset of the closing bracket
  uint32_t key_at = 0;      // byte offset of the member key's closing quote
  union {
    int64_t i;
    uint64_t u;
    double f;
    uint64_t text_offset;
  } number{};
};

class Document {
 public:
  std::string_view input;  // must outlive the document: unescaped texts are read there
  std::vector<Node> nodes;
  std::string pool;  // decoded strings and keys that held escapes

  std::string_view text(const Node& n) const {
    return {(n.text_in_input ? input.data() : pool.data()) + n.number.text_offset, n.text_length};
  }
  std::string_view key(const Node& n) const {
    return {(n.key_in_input ? input.data() : pool.data()) + n.key_offset, n.key_length};
  }
  // Index of the node after `index` and its subtree.
  uint32_t next(uint32_t index) const {
    const Node& n = nodes[index];
    return (n.kind == Kind::Array || n.kind == Kind::Object) ? n.end : index + 1;
  }
  // " at line L column C" for a byte offset (column of that byte, from 1).
  std::string position(uint64_t offset) const;
};

// Parses a whole JSON text. Syntax errors come back as "serialization" with
// the reader's text and position.
Result<Document> document_parse(std::string_view input);

}  // namespace quenlow::json
