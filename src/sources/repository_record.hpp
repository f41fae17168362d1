// Repository (a package source kept in the library) and SourceSpec (a source
// on its way in: command arguments, links, source lists, inbox items).
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/array_length.hpp"
#include "core/json/json.hpp"

namespace quenlow {

// Header name -> value, in byte order of the names (upper case first); names
// differing only in case are separate entries.
using HeaderMap = std::map<std::string, std::string>;

struct Repository {
  std::string id;
  std::string name;
  std::string url;
  bool enabled = true;
  HeaderMap headers;
  std::optional<std::string> lastFetchedAt;
  std::optional<std::string> feedId;

  bool operator==(const Repository&) const = default;

  static constexpr std::array<std::string_view, 4> json_required{"id", "name", "url", "enabled"};
  QUENLOW_JSON(Repository, Missing::Default, Unknown::Ignore, id, name, url, enabled, headers, lastFetchedAt, feedId)
};

struct SourceSpec {
  std::string url;
  std::optional<std::string> name;
  HeaderMap headers;
  bool enabled = true;

  bool operator==(const SourceSpec&) const = default;

  static constexpr std::array<std::string_view, 1> json_required{"url"};
  QUENLOW_JSON(SourceSpec, Missing::Default, Unknown::Ignore, url, name, headers, enabled)
};

// The generic-value form: an object whose keys come out in byte order
// ("enabled", "headers", "name", "url").
inline json::Value source_spec_serialize(const SourceSpec& spec) { return json::to_value(spec); }

}  // namespace quenlow

// Only `feedId` may be left off the end of the array form: `lastFetchedAt`
// must be given (null for none) and `headers` before it.
template <>
struct quenlow::json::Codec<quenlow::Repository> : quenlow::json::ArrayLengthCodec<quenlow::Repository, 6> {};

// One to four values; SourceSpec arrives as parsed values, so an over-long
// array reads as an invalid length.
template <>
struct quenlow::json::Codec<quenlow::SourceSpec>
    : quenlow::json::ArrayLengthCodec<quenlow::SourceSpec, 1, quenlow::json::Overflow::FewerElements> {};
