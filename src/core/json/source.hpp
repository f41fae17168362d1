// Sequential access to one JSON value for the record readers: the value in
// hand (`head`), then, for containers, their children one after another.
// TreeSource walks a parsed Document; StreamSource reads a text that
// document_validate has accepted, without building any tree, so a large file
// costs little more than its bytes and the records read from it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json/document.hpp"

namespace quenlow::json {

// The value in hand. `text` (strings) stays valid until the source moves on.
struct Head {
  Kind kind = Kind::Null;
  bool boolean = false;
  uint32_t at = 0;  // as Node::at
  union {
    int64_t i;
    uint64_t u;
    double f;
  } number{};
  std::string_view text;
};

// " at line L column C" for a byte offset of `input`.
std::string text_position(std::string_view input, uint64_t offset);

class TreeSource {
 public:
  TreeSource(const Document& doc, uint32_t index, bool value_rules = false)
      : doc_(doc), index_(index), value_rules_(value_rules) {}
  // Reading a value the caller parsed itself (command arguments): some
  // refusals are worded for the value rather than for its text.
  bool value_rules() const { return value_rules_; }

  const Head& head();
  // Children of the container in hand.
  uint32_t count() const;
  // Past the value in hand and everything inside it.
  void skip() { index_ = doc_.next(index_); }
  // Into the container in hand; then more() tells whether a child follows.
  void enter();
  bool more() const { return index_ < open_.back(); }
  // The member key of the child in hand (objects).
  std::string_view key() const { return doc_.key(doc_.nodes[index_]); }
  uint32_t key_at() const { return doc_.nodes[index_].key_at; }
  // After more() answered false: the closing bracket, then past it.
  uint32_t close_at() const { return doc_.nodes[containers_.back()].close_at; }
  void leave();
  std::string position(uint64_t at) const { return doc_.position(at); }

 private:
  const Document& doc_;
  uint32_t index_;
  Head head_;
  uint32_t head_of_ = UINT32_MAX;
  std::vector<uint32_t> open_;        // end index of each entered container
  std::vector<uint32_t> containers_;  // its own index
  bool value_rules_ = false;
};

// The element and member counts of every container of a text, in the order
// of their opening brackets. A text checked in pieces keeps each piece's
// counts where they were made: `parts` are read one after another.
struct Validated {
  Validated() = default;
  Validated(Validated&&) = default;
  Validated& operator=(Validated&&) = default;
  Validated(const Validated&) = delete;  // `parts` look into `storage`

  std::vector<std::vector<uint32_t>> storage;
  std::vector<std::span<const uint32_t>> parts;

  // All of them in one list (tests).
  std::vector<uint32_t> counts() const;
};

// Checks a whole JSON text the way document_parse does (same errors and
// positions) and counts the children of its containers. A large text is
// checked on several threads.
Result<Validated> document_validate(std::string_view input);
// The same in pieces of about `piece` bytes on up to `threads` threads (one
// pass when `threads` < 2). `pieces`, when given, is set to the number of
// pieces the answer came from (0: one pass).
Result<Validated> document_validate_pieces(std::string_view input, std::size_t piece, unsigned threads,
                                           std::size_t* pieces = nullptr);

// The number of elements of each list a tallying read met, by the list's address.
using ListTally = std::vector<std::pair<const void*, std::size_t>>;

class StreamSource {
 public:
  // Key texts are kept per depth; sized once so that no view moves.
  StreamSource(std::string_view input, const Validated& validated)
      : input_(input), parts_(validated.parts), key_scratch_(kMaxDepth + 1) {}

  const Head& head();
  uint32_t count();
  void skip();
  void enter();
  bool more();
  std::string_view key() const { return key_; }
  uint32_t key_at() const { return key_at_; }
  uint32_t close_at() const { return close_at_; }
  void leave();
  std::string position(uint64_t at) const { return text_position(input_, at); }
  // Containers entered and not yet left.
  std::size_t depth() const { return in_object_.size(); }
  // When set, the lists directly under the root are read for their verdict
  // only: see from_json_tally.
  ListTally* tally() const { return tally_; }
  void tally_into(ListTally* tally) { tally_ = tally; }
  bool value_rules() const { return false; }

 private:
  void lex();
  void white();
  // Decodes the string whose opening quote is at pos_ into a view (of the
  // input when it holds no escapes, else of `scratch`); answers the offset of
  // its closing quote and leaves pos_ past it.
  uint32_t string_read(std::string& scratch, std::string_view& out);
  void number_read();

  std::string_view input_;
  const std::vector<std::span<const uint32_t>>& parts_;
  std::size_t part_ = 0;       // the part holding ordinal_ (or before it)
  uint32_t part_first_ = 0;    // the ordinal of that part's first count
  std::size_t pos_ = 0;       // next unread byte
  std::size_t next_ = 0;      // past the scalar in hand, once lexed
  uint32_t ordinal_ = 0;      // of the next container to open
  bool lexed_ = false;
  Head head_;
  std::string text_scratch_;
  std::vector<bool> in_object_;
  std::vector<std::string> key_scratch_;  // per depth, for keys with escapes
  std::string_view key_;
  uint32_t key_at_ = 0;
  uint32_t close_at_ = 0;
  ListTally* tally_ = nullptr;
};

}  // namespace quenlow::json
