// One declaration per record drives both the reader and the writer.
//
//   struct UpdateSettings {
//     std::string channel = "stable";
//     ...
//     QUENLOW_JSON(UpdateSettings, Missing::Default, Unknown::Refuse, channel, stableFeed, betaFeed, checkOnLaunch)
//   };
//
// Readers accept the object form or the array-in-field-order form, refuse a
// known key given twice, treat unknown keys per the record's policy and report
// errors in the wording users and tests rely on, with " at line L column C".
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/json/document.hpp"
#include "core/json/macros.hpp"
#include "core/json/source.hpp"
#include "core/json/string_list.hpp"
#include "core/json/writer.hpp"

namespace quenlow::json {

// How a record treats a missing key: fill it from the default-constructed
// record, or require every key whose type is not std::optional.
enum class Missing { Default, RequireNonOptional };
// How a record treats keys it does not list.
enum class Unknown { Ignore, Refuse, Keep };

// Extra members of a record with Unknown::Keep, in their original order, or
// (SortedExtraMembers) in byte order of their keys. A repeated key keeps its
// last value.
using ExtraMembers = std::vector<std::pair<std::string, Value>>;
using SortedExtraMembers = std::map<std::string, Value>;

// Internal: thrown inside the reader, caught at its entry.
struct ReadFailure {
  std::string text;
  uint64_t at;
};

[[noreturn]] inline void read_fail(std::string text, uint64_t at) { throw ReadFailure{std::move(text), at}; }
// serde-style "string \"x\"", "integer `5`", "map", ...
std::string describe(const Head& h);
// A value nested too deep fails as such whatever was expected of it.
inline void check_depth(const Head& h) {
  if (h.kind == Kind::TooDeep) read_fail("recursion limit exceeded", h.at);
}
[[noreturn]] void fail_invalid_type(const Head& h, std::string_view expected);
[[noreturn]] void fail_invalid_value(const Head& h, std::string_view expected);

std::string one_of(const std::string_view* names, std::size_t count);

template <class T, class Enable = void>
struct Codec;

// ---- scalars ---------------------------------------------------------------

template <>
struct Codec<bool> {
  static constexpr std::string_view expecting = "a boolean";
  template <class S>
  static void read(S& s, bool& out) {
    const Head& n = s.head();
    if (n.kind != Kind::Bool) fail_invalid_type(n, expecting);
    out = n.boolean;
    s.skip();
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <class T>
struct IntegerNames;
template <> struct IntegerNames<uint8_t> { static constexpr std::string_view name = "u8"; };
template <> struct IntegerNames<uint16_t> { static constexpr std::string_view name = "u16"; };
template <> struct IntegerNames<uint32_t> { static constexpr std::string_view name = "u32"; };
template <> struct IntegerNames<uint64_t> { static constexpr std::string_view name = "u64"; };
template <> struct IntegerNames<int32_t> { static constexpr std::string_view name = "i32"; };
template <> struct IntegerNames<int64_t> { static constexpr std::string_view name = "i64"; };

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr std::string_view expecting = IntegerNames<T>::name;
  template <class S>
  static void read(S& s, T& out) {
    const Head& n = s.head();
    if (n.kind == Kind::Uint) {
      if (n.number.u > static_cast<uint64_t>(std::numeric_limits<T>::max())) fail_invalid_value(n, expecting);
      out = static_cast<T>(n.number.u);
    } else if (n.kind == Kind::Int) {
      if constexpr (std::is_unsigned_v<T>) {
        if (n.number.i < 0) fail_invalid_value(n, expecting);
        if (static_cast<uint64_t>(n.number.i) > static_cast<uint64_t>(std::numeric_limits<T>::max())) fail_invalid_value(n, expecting);
      } else {
        if (n.number.i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            n.number.i > static_cast<int64_t>(std::numeric_limits<T>::max()))
          fail_invalid_value(n, expecting);
      }
      out = static_cast<T>(n.number.i);
    } else {
      fail_invalid_type(n, expecting);
    }
    s.skip();
  }
  static void write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>)
      w.integer(v);
    else
      w.unsigned_integer(v);
  }
};

template <>
struct Codec<double> {
  static constexpr std::string_view expecting = "f64";
  template <class S>
  static void read(S& s, double& out) {
    const Head& n = s.head();
    switch (n.kind) {
      case Kind::Float: out = n.number.f; break;
      case Kind::Int: out = static_cast<double>(n.number.i); break;
      case Kind::Uint: out = static_cast<double>(n.number.u); break;
      default: fail_invalid_type(n, expecting);
    }
    s.skip();
  }
  static void write(Writer& w, double v) { w.floating(v); }
};

template <>
struct Codec<std::string> {
  static constexpr std::string_view expecting = "a string";
  template <class S>
  static void read(S& s, std::string& out) {
    const Head& n = s.head();
    if (n.kind != Kind::String) fail_invalid_type(n, expecting);
    out.assign(n.text);
    s.skip();
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

// The same text and errors as std::vector<std::string>.
template <>
struct Codec<StringList> {
  static constexpr std::string_view expecting = "a sequence";
  template <class S>
  static void read(S& s, StringList& out) {
    const Head& n = s.head();
    check_depth(n);
    if (n.kind != Kind::Array) fail_invalid_type(n, expecting);
    out.clear();
    out.reserve(s.count());
    s.enter();
    while (s.more()) {
      const Head& item = s.head();
      if (item.kind != Kind::String) fail_invalid_type(item, Codec<std::string>::expecting);
      out.push_back(item.text);
      s.skip();
    }
    s.leave();
  }
  static void write(Writer& w, const StringList& v) {
    w.begin_array();
    for (std::string_view item : v) w.string(item);
    w.end_array();
  }
};

template <class S>
Value read_value(S& s) {
  const Head& n = s.head();
  switch (n.kind) {
    case Kind::Null: s.skip(); return nullptr;
    case Kind::Bool: { Value v = n.boolean; s.skip(); return v; }
    case Kind::Int: { Value v = n.number.i; s.skip(); return v; }
    case Kind::Uint: { Value v = n.number.u; s.skip(); return v; }
    case Kind::Float: { Value v = n.number.f; s.skip(); return v; }
    case Kind::String: { Value v = std::string(n.text); s.skip(); return v; }
    case Kind::Array: {
      Value array = Value::array();
      array.get_ref<Value::array_t&>().reserve(s.count());
      s.enter();
      while (s.more()) array.push_back(read_value(s));
      s.leave();
      return array;
    }
    case Kind::Object: {
      Value object = Value::object();
      s.enter();
      while (s.more()) {
        std::string key(s.key());
        object[std::move(key)] = read_value(s);
      }
      s.leave();
      return object;
    }
    case Kind::TooDeep: break;
  }
  read_fail("recursion limit exceeded", n.at);
}

// Generic value: any JSON, objects keyed in byte order.
template <>
struct Codec<Value> {
  static constexpr std::string_view expecting = "any valid JSON value";
  template <class S>
  static void read(S& s, Value& out) { out = read_value(s); }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

// Extra members are written flat into the record's object.
template <class Extra>
void write_extra_members(Writer& w, const Extra& extra) {
  for (const auto& [k, v] : extra) {
    w.key(k);
    w.value(v);
  }
}

// ---- containers ------------------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
  static constexpr std::string_view expecting = Codec<T>::expecting;
  template <class S>
  static void read(S& s, std::optional<T>& out) {
    if (s.head().kind == Kind::Null) {
      s.skip();
      out.reset();
      return;
    }
    T value{};
    Codec<T>::read(s, value);
    out = std::move(value);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expecting = "a sequence";
  template <class S>
  static void read(S& s, std::vector<T>& out) {
    const Head& n = s.head();
    check_depth(n);
    if (n.kind != Kind::Array) fail_invalid_type(n, expecting);
    out.clear();
    if constexpr (requires { s.tally(); }) {
      if (s.tally() && s.depth() == 1) return tally(s, out);
    }
    // Sized once: growing by doubling would hold old and new storage at once.
    out.reserve(s.count());
    memory_prefer_large_pages(out.data(), out.capacity() * sizeof(T));
    s.enter();
    while (s.more()) Codec<T>::read(s, out.emplace_back());
    s.leave();
  }
  // Each element is read, with all its checks, and dropped; only their
  // number is kept.
  template <class S>
  static void tally(S& s, std::vector<T>& out) {
    std::size_t n = 0;
    s.enter();
    while (s.more()) {
      T element{};
      Codec<T>::read(s, element);
      ++n;
    }
    s.leave();
    s.tally()->emplace_back(&out, n);
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& item : v) Codec<T>::write(w, item);
    w.end_array();
  }
};

// Object of string keys, written in key byte order. A repeated key keeps the last value.
template <class T>
struct Codec<std::map<std::string, T>> {
  static constexpr std::string_view expecting = "a map";
  template <class S>
  static void read(S& s, std::map<std::string, T>& out) {
    const Head& n = s.head();
    check_depth(n);
    if (n.kind != Kind::Object) fail_invalid_type(n, expecting);
    out.clear();
    s.enter();
    while (s.more()) {
      std::string key(s.key());
      T item{};
      Codec<T>::read(s, item);
      out.insert_or_assign(std::move(key), std::move(item));
    }
    s.leave();
  }
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, item] : v) {
      w.key(k);
      Codec<T>::write(w, item);
    }
    w.end_object();
  }
};

// ---- unit enumerations -------------------------------------------------------
// Declared next to the enum with QUENLOW_JSON_ENUM(Type, "word", ...), words in
// the order of the enumerators. Read as "word" or {"word": null}.

template <class E>
concept JsonEnum = std::is_enum_v<E> && requires(E e) { json_enum_words(e); json_enum_name(e); };

[[noreturn]] void fail_unknown_variant(std::string_view word, const std::string_view* words, std::size_t count, uint64_t at);

template <class S>
std::size_t read_enum_word(S& s, std::string_view type_name, const std::string_view* words, std::size_t count) {
  const Head& n = s.head();
  check_depth(n);
  std::string word;
  uint64_t at = n.at;
  if (n.kind == Kind::String) {
    word.assign(n.text);
    s.skip();
  } else if (n.kind == Kind::Object) {
    // Exactly one member, whose value has nothing inside it.
    const Head outer = n;
    if (s.count() != 1) fail_invalid_value(outer, "map with a single key");
    s.enter();
    s.more();
    const Head member = s.head();
    if ((member.kind == Kind::Array || member.kind == Kind::Object) && s.count() != 0)
      fail_invalid_value(outer, "map with a single key");
    word.assign(s.key());
    at = s.key_at();
    if (member.kind != Kind::Null) fail_invalid_type(member, "unit variant");
    s.skip();
    s.more();
    s.leave();
  } else {
    fail_invalid_type(n, s.value_rules() ? std::string("string or map") : "enum " + std::string(type_name));
  }
  for (std::size_t k = 0; k < count; ++k)
    if (words[k] == word) return k;
  fail_unknown_variant(word, words, count, at);
}

template <JsonEnum E>
struct Codec<E> {
  static constexpr std::string_view expecting = "a unit variant";
  template <class S>
  static void read(S& s, E& out) {
    constexpr auto words = json_enum_words(E{});
    out = static_cast<E>(read_enum_word(s, json_enum_name(E{}), words.data(), words.size()));
  }
  static void write(Writer& w, E v) { w.string(json_enum_words(E{})[static_cast<std::size_t>(v)]); }
};

template <JsonEnum E>
constexpr std::string_view enum_word(E v) {
  return json_enum_words(E{})[static_cast<std::size_t>(v)];
}

// ---- records ---------------------------------------------------------------

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
};

template <class T>
concept JsonRecord = requires { T::json_fields(); T::json_name; };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
constexpr bool field_required(std::string_view key, bool optional_type) {
  if constexpr (requires { T::json_required; }) {
    for (std::string_view r : T::json_required)
      if (r == key) return true;
    return false;
  } else {
    return T::json_missing == Missing::RequireNonOptional && !optional_type;
  }
}

[[noreturn]] void fail_missing_field(std::string_view key, uint64_t at);
[[noreturn]] void fail_duplicate_field(std::string_view key, uint64_t at);
[[noreturn]] void fail_unknown_field(std::string_view key, const std::string_view* keys, std::size_t count, uint64_t at);
[[noreturn]] void fail_invalid_length(std::size_t length, std::string_view name, std::size_t fields, uint64_t at);

template <class S>
void read_extra_member(S& s, ExtraMembers& extra) {
  std::string key(s.key());
  Value value = read_value(s);
  for (auto& [k, v] : extra) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  extra.emplace_back(std::move(key), std::move(value));
}

template <class S>
void read_extra_member(S& s, SortedExtraMembers& extra) {
  std::string key(s.key());
  extra.insert_or_assign(std::move(key), read_value(s));
}

template <JsonRecord T>
struct Codec<T> {
  static constexpr std::string_view expecting = T::json_name;
  static constexpr auto fields = T::json_fields();
  static constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
  static constexpr auto keys = std::apply([](auto... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; }, fields);

  template <class S>
  static void read(S& s, T& out) {
    const Head& n = s.head();
    check_depth(n);
    if (n.kind == Kind::Object)
      read_object(s, out);
    else if (n.kind == Kind::Array && !object_only())
      read_array(s, out);
    else
      fail_invalid_type(n, std::string("struct ") + std::string(T::json_name));
  }

  static constexpr bool object_only() {
    if constexpr (requires { T::json_object_only; })
      return T::json_object_only;
    else
      return false;
  }

  template <class F>
  static bool field_is_required(F f) {
    using M = std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>;
    return field_required<T>(f.key, is_optional<M>::value);
  }

  // The field of `key`, or `count`. Members mostly come in field order, so
  // the one after the last match is tried first.
  static std::size_t field_index(std::string_view key, std::size_t hint) {
    if (hint < count && keys[hint] == key) return hint;
    for (std::size_t k = 0; k < count; ++k)
      if (keys[k] == key) return k;
    return count;
  }

  // Reads the member `key` into its field; false when no field has that key.
  template <class S>
  static bool read_member(S& s, std::string_view key, T& out, std::array<bool, count>& seen, std::size_t& hint) {
    std::size_t k = field_index(key, hint);
    if (k == count) return false;
    if (seen[k]) fail_duplicate_field(key, s.key_at());
    seen[k] = true;
    hint = k + 1;
    std::size_t index = 0;
    auto one = [&](auto f) {
      if (index++ != k) return;
      using M = std::remove_cvref_t<decltype(out.*(f.member))>;
      Codec<M>::read(s, out.*(f.member));
    };
    std::apply([&](auto... f) { (one(f), ...); }, fields);
    return true;
  }

  static void check_missing(const std::array<bool, count>& seen, uint64_t at) {
    std::size_t index = 0;
    auto one = [&](auto f) {
      if (!seen[index++] && field_is_required(f)) fail_missing_field(f.key, at);
    };
    std::apply([&](auto... f) { (one(f), ...); }, fields);
  }

  template <class S>
  static void read_object(S& s, T& out) {
    std::array<bool, count> seen{};
    std::size_t hint = 0;
    s.enter();
    while (s.more()) {
      std::string_view key = s.key();
      if (read_member(s, key, out, seen, hint)) continue;
      if constexpr (T::json_unknown == Unknown::Refuse) {
        fail_unknown_field(key, keys.data(), keys.size(), s.key_at());
      } else if constexpr (T::json_unknown == Unknown::Keep) {
        read_extra_member(s, out.json_extra);
      } else {
        s.skip();
      }
    }
    uint32_t close = s.close_at();
    s.leave();
    check_missing(seen, close);
  }

  template <class S>
  static void read_array(S& s, T& out) {
    uint32_t total = 0;
    if (array_length_refused(s)) total = s.count();
    s.enter();
    bool more = s.more();
    std::size_t position = 0;
    std::size_t present = 0;
    auto one = [&](auto f) {
      using M = std::remove_cvref_t<decltype(out.*(f.member))>;
      if (more) {
        Codec<M>::read(s, out.*(f.member));
        more = s.more();
        ++present;
      } else if (required_in_array(f, position)) {
        // The length is the array's: optional fields passed over before the
        // first required one do not count.
        fail_invalid_length(present, T::json_name, count, s.close_at());
      }
      ++position;
    };
    std::apply([&](auto... f) { (one(f), ...); }, fields);
    if (!more) {
      s.leave();
      return;
    }
    if (array_length_refused(s))
      read_fail("invalid length " + std::to_string(total) + ", expected fewer elements in array", s.head().at);
    read_fail("trailing characters", s.head().at);
  }

  // An over-long array is refused by its length where no text position
  // could point at the surplus.
  template <class S>
  static bool array_length_refused(const S& s) {
    if constexpr (requires { T::json_array_fewer_elements; }) return true;
    return s.value_rules();
  }

  // A record may require a longer array form than its object form
  // (`json_array_min`): optional members then stand in it as null.
  template <class F>
  static bool required_in_array(F f, std::size_t position) {
    if constexpr (requires { T::json_array_min; })
      return position < T::json_array_min;
    else
      return field_is_required(f);
  }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }

  // The members alone, for a record written flat inside another object.
  static void write_members(Writer& w, const T& v) {
    std::apply(
        [&](auto... f) {
          ((w.key(f.key), Codec<std::remove_cvref_t<decltype(v.*(f.member))>>::write(w, v.*(f.member))), ...);
        },
        fields);
    if constexpr (T::json_unknown == Unknown::Keep) write_extra_members(w, v.json_extra);
  }
};

// ---- entry points ------------------------------------------------------------

template <class T>
Result<T> read_node(const Document& doc, uint32_t index) {
  TreeSource source(doc, index);
  T out{};
  try {
    Codec<T>::read(source, out);
  } catch (ReadFailure& failure) {
    return std::unexpected(error_from_json(failure.text + doc.position(failure.at)));
  }
  return out;
}

// The same without the position suffix, for values that arrive already parsed
// (command arguments).
template <class T>
Result<T> read_node_plain(const Document& doc, uint32_t index) {
  TreeSource source(doc, index);
  T out{};
  try {
    Codec<T>::read(source, out);
  } catch (ReadFailure& failure) {
    return std::unexpected(error_from_json(std::move(failure.text)));
  }
  return out;
}

// read_node_plain for a command argument: the refusals are those of a
// value, not of a text (an over-long array by its length, an enumeration of
// the wrong kind as "string or map").
template <class T>
Result<T> read_argument(const Document& doc, uint32_t index) {
  TreeSource source(doc, index, true);
  T out{};
  try {
    Codec<T>::read(source, out);
  } catch (ReadFailure& failure) {
    return std::unexpected(error_from_json(std::move(failure.text)));
  }
  return out;
}

// Reads a whole JSON text as T, straight from the text: the same results and
// errors as document_parse and read_node, without a tree of the document.
// Errors: "serialization" with the reader's text.
template <class T>
Result<void> from_json_into(std::string_view text, T& out);

template <class T>
Result<T> from_json(std::string_view text) {
  T out{};
  if (auto read = from_json_into(text, out); !read) return std::unexpected(std::move(read.error()));
  return out;
}

// from_json_into, and from_json_tally when `tally` is given.
template <class T>
Result<void> read_text(std::string_view text, T& out, ListTally* tally) {
  auto validated = document_validate(text);
  if (!validated) return std::unexpected(validated.error());
  StreamSource source(text, *validated);
  source.tally_into(tally);
  try {
    Codec<T>::read(source, out);
  } catch (ReadFailure& failure) {
    return std::unexpected(error_from_json(failure.text + text_position(text, failure.at)));
  }
  return {};
}

// from_json into `out`, which must hold the defaults, except that its lists
// may keep the capacity of an earlier use: they are filled in place.
template <class T>
Result<void> from_json_into(std::string_view text, T& out) {
  return read_text(text, out, nullptr);
}

// The verdict of from_json_into (same errors) without holding the elements
// of the lists directly under the root: they are read one at a time and
// dropped, so a large document costs little more than its text. Answers the
// number of elements of each such list, by the address of its member in `out`.
template <class T>
Result<ListTally> from_json_tally(std::string_view text, T& out) {
  ListTally tally;
  if (auto read = read_text(text, out, &tally); !read) return std::unexpected(std::move(read.error()));
  return tally;
}

// The count a tally holds for `list`; 0 when the document had none.
template <class L>
std::size_t tally_count(const ListTally& tally, const L& list) {
  for (const auto& [address, n] : tally)
    if (address == &list) return n;
  return 0;
}

template <class T>
std::string to_json_pretty(const T& value, std::size_t expected_size = 0) {
  Writer w(true, expected_size);
  Codec<T>::write(w, value);
  return w.take();
}

template <class T>
std::string to_json_compact(const T& value) {
  Writer w(false);
  Codec<T>::write(w, value);
  return w.take();
}

template <class T>
Value to_value(const T& value) {
  return Value::parse(to_json_compact(value));
}

// Deep equality that tells 1 from 1.0 and compares objects by key and value.
bool value_equal(const Value& a, const Value& b);
// Compact text of a generic value (keys in byte order).
std::string value_compact(const Value& v);

}  // namespace quenlow::json

#define QUENLOW_JSON_FIELD(member) ::quenlow::json::Field<json_self, decltype(json_self::member)>{#member, &json_self::member}

// Inside a record: its name, policies and fields in JSON order. Optional
// members: `json_required` (keys required whatever their type),
// `json_array_min` (elements the array form must hold),
// `json_array_fewer_elements` (an over-long array is an invalid length, for
// values that only arrive already parsed) and `json_object_only` (no array
// form at all).
#define QUENLOW_JSON(Type, missing, unknown, ...)                                          \
  using json_self = Type;                                                                  \
  static constexpr std::string_view json_name = #Type;                                     \
  static constexpr ::quenlow::json::Missing json_missing = ::quenlow::json::missing;       \
  static constexpr ::quenlow::json::Unknown json_unknown = ::quenlow::json::unknown;       \
  static constexpr auto json_fields() {                                                    \
    return std::make_tuple(QUENLOW_JSON_FOR_EACH(QUENLOW_JSON_FIELD, __VA_ARGS__));        \
  }

// Next to an enum: its type name and words, in enumerator order.
#define QUENLOW_JSON_ENUM(Type, ...)                                                       \
  constexpr auto json_enum_words(Type) { return std::to_array<std::string_view>({__VA_ARGS__}); } \
  constexpr std::string_view json_enum_name(Type) { return #Type; }
