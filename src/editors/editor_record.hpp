// Editor: one registered Unity editor installation in the library.
#pragma once

#include <optional>
#include <string>

#include "core/json/json.hpp"

namespace quenlow {

struct Editor {
  std::string id;
  std::string path;     // canonical path of the executable
  std::string version;  // unity_version_text form, e.g. "2022.3.22f1"
  std::string source;   // "manual" or "discovered"; read as any text
  std::optional<std::string> revision;

  bool operator==(const Editor&) const = default;

  // The array form may stop after `source`.
  QUENLOW_JSON(Editor, Missing::RequireNonOptional, Unknown::Ignore, id, path, version, source, revision)
};

namespace editor_source {
inline constexpr std::string_view manual = "manual";
inline constexpr std::string_view discovered = "discovered";
}  // namespace editor_source

}  // namespace quenlow
