// Editor: one registered Unity editor installation in the library.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The three written forms: pretty inside the library document, compact in
// command answers, and a generic value (keys in byte order) for fingerprints.
inline std::string editor_serialize_pretty(const Editor& editor) { return json::to_json_pretty(editor); }
inline std::string editor_serialize_compact(const Editor& editor) { return json::to_json_compact(editor); }
inline json::Value editor_serialize_value(const Editor& editor) { return json::to_value(editor); }
// An object or an array of four or five elements in field order.
inline Result<Editor> editor_read(std::string_view text) { return json::from_json<Editor>(text); }
inline Result<std::vector<Editor>> editor_list_read(std::string_view text) { return json::from_json<std::vector<Editor>>(text); }

namespace editor_source {
inline constexpr std::string_view manual = "manual";
inline constexpr std::string_view discovered = "discovered";
}  // namespace editor_source

}  // namespace quenlow
