// The outcome of a built-in shell command: a JSON value or the shell's own
// error text (sent to the page as a JSON string).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/page_message.hpp"

namespace quenlow::shell {

struct BuiltinAnswer {
  bool ok = true;
  nlohmann::json value;  // the result, or the error text as a string

  static BuiltinAnswer success(nlohmann::json v) { return {true, std::move(v)}; }
  static BuiltinAnswer failure(std::string text) { return {false, nlohmann::json(std::move(text))}; }
};

// "Command <key> is not available": admitted but not offered by this shell.
BuiltinAnswer builtin_unavailable(std::string_view key);

// The path group's commands ("resolve", "join", ...), answered from text
// alone. `command` is the part after "plugin:path|".
BuiltinAnswer path_command(std::string_view key, std::string_view command, const Args& args);

}  // namespace quenlow::shell
