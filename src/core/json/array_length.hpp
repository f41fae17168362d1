// Array-form length rules the plain record codec cannot express.
//
// A record's optional members may be left out of its object form, yet its
// array form may still have to hold them (as null) up to a given position:
//
//   template <> struct json::Codec<Checkpoint> : json::ArrayLengthCodec<Checkpoint, 9> {};
//
// The object form and the writer stay those of the record's own declaration.
#pragma once

#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>

#include "core/json/codec.hpp"

namespace quenlow::json {

// Over-long arrays: the reader's "trailing characters" (as from JSON text), or
// "invalid length N, expected fewer elements in array" for records that only
// ever arrive as parsed values.
enum class Overflow { Trailing, FewerElements };

template <JsonRecord T, std::size_t Min, Overflow Long = Overflow::Trailing>
struct ArrayLengthCodec {
  // The object form: the same fields read by the generic record codec, then moved into T.
  struct Shadow : T {};
  using Inner = Codec<Shadow>;
  static_assert(Min <= Inner::count);
  static_assert(T::json_unknown != Unknown::Keep, "kept members are not written here");
  static constexpr std::string_view expecting = T::json_name;

  static void read(const Cursor& c, uint32_t i, T& out) {
    if (c.node(i).kind == Kind::Array) {
      c.check_depth(i);
      read_array(c, i, out);
      return;
    }
    Shadow value{};
    Inner::read(c, i, value);
    out = std::move(static_cast<T&>(value));
  }

  // Elements in field order; the first missing one below `Min` reports the
  // array's length, like any invalid length.
  static void read_array(const Cursor& c, uint32_t i, T& out) {
    const Node& n = c.node(i);
    uint32_t child = i + 1;
    std::size_t position = 0;
    auto one = [&](auto f) {
      using M = std::remove_cvref_t<decltype(out.*(f.member))>;
      if (child < n.end) {
        Codec<M>::read(c, child, out.*(f.member));
        child = c.doc.next(child);
      } else if (position < Min) {
        fail_invalid_length(c, position, T::json_name, Inner::count, n.close_at);
      }
      ++position;
    };
    std::apply([&](auto... f) { (one(f), ...); }, T::json_fields());
    if (child >= n.end) return;
    if constexpr (Long == Overflow::FewerElements) {
      std::size_t length = position;
      for (uint32_t extra = child; extra < n.end; extra = c.doc.next(extra)) ++length;
      c.fail("invalid length " + std::to_string(length) + ", expected fewer elements in array", c.node(child).at);
    }
    c.fail("trailing characters", c.node(child).at);
  }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    std::apply(
        [&](auto... f) {
          ((w.key(f.key), Codec<std::remove_cvref_t<decltype(v.*(f.member))>>::write(w, v.*(f.member))), ...);
        },
        T::json_fields());
    w.end_object();
  }
};

}  // namespace quenlow::json
