// Repository (a package source kept in the library) and SourceSpec (a source
// on its way in: command arguments, links, source lists, inbox items).
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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
  // Only `feedId` may be left off the end of the array form.
  static constexpr std::size_t json_array_min = 6;
  QUENLOW_JSON(Repository, Missing::Default, Unknown::Ignore, id, name, url, enabled, headers, lastFetchedAt, feedId)
};

struct SourceSpec {
  std::string url;
  std::optional<std::string> name;
  HeaderMap headers;
  bool enabled = true;

  bool operator==(const SourceSpec&) const = default;

  static constexpr std::array<std::string_view, 1> json_required{"url"};
  // SourceSpec arrives as parsed values: an over-long array is an invalid length.
  static constexpr std::size_t json_array_min = 1;
  static constexpr bool json_array_fewer_elements = true;
  QUENLOW_JSON(SourceSpec, Missing::Default, Unknown::Ignore, url, name, headers, enabled)
};

// The generic-value form: an object whose keys come out in byte order
// ("enabled", "headers", "name", "url").
inline json::Value source_spec_serialize(const SourceSpec& spec) { return json::to_value(spec); }

}  // namespace quenlow


