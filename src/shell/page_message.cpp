/*
 * Turns text sent by the page into a checked command, and builds the script text that carries
 * answers and events back. Parsing yields the call id and document token; the script builders take
 * a token and pass it as the last argument of the call. JSON values are verified before they are
 * placed in a script, while plain strings are encoded as JSON literals. No state is kept and
 * nothing is run here.
 */
#include "shell/page_message.hpp"

#include <fmt/format.h>

namespace quenlow::shell {
namespace {

// Accepts 1 to 64 lowercase hex digits; "0af3" passes, "0AF3" does not.
bool token_valid(std::string_view token) {
  if (token.empty() || token.size() > 64) return false;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A dumped JSON string brings its own quotes and escapes. The replace handler substitutes invalid
// UTF-8, where the default one would throw.
std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<PageMessage> page_message_parse(std::string_view text) {
  // With exceptions switched off, malformed text comes back as a discarded value.
  Args message = Args::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  auto id = message.find("id");
  auto doc = message.find("doc");
  if (id == message.end() || !id->is_number_integer() || doc == message.end() || !doc->is_string())
    return std::nullopt;
  PageMessage out;
  out.id = id->get<std::int64_t>();
  out.token = doc->get<std::string>();
  if (!token_valid(out.token)) return std::nullopt;

  // Failures above return nullopt, as there is no valid id and token to answer to. From here on
  // they go into `error`, with both already filled in.
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    out.error = "The command name must be a string";
    return out;
  }
  out.cmd = cmd->get<std::string>();
  auto args = message.find("args");
  if (args == message.end() || args->is_null()) {
    out.args = Args::object();
  } else if (args->is_object()) {
    out.args = std::move(*args);
  } else {
    out.error = fmt::format("invalid args for command `{}`: the arguments must be a JSON object", out.cmd);
  }
  return out;
}

std::optional<std::string> answer_script(std::int64_t id, bool ok, std::string_view value_json,
                                         std::string_view token) {
  // The value goes into the page as script text: only a well-formed JSON value
  // may pass, so nothing in it can run as code. nlohmann stops at a NUL byte
  // and would pass whatever follows it.
  if (value_json.find('\0') != std::string_view::npos || !nlohmann::json::accept(value_json)) return std::nullopt;
  // The `&&` makes the script do nothing in a page without the object. Id 7 with null and token
  // "ab" ends in `__answer(7,true,null,"ab");`.
  return fmt::format("window.__QUENLOW__&&window.__QUENLOW__.__answer({},{},{},{});", id, ok ? "true" : "false",
                     value_json, js_string(token));
}

std::optional<std::string> event_script(std::int64_t handler, std::string_view event, std::uint32_t event_id,
                                        std::string_view payload_json, std::string_view token) {
  if (payload_json.find('\0') != std::string_view::npos || !nlohmann::json::accept(payload_json)) return std::nullopt;
  // Doubled braces are fmt's escape for the literal braces of the event object.
  return fmt::format("window.__QUENLOW__&&window.__QUENLOW__.__event({},{{\"event\":{},\"id\":{},\"payload\":{}}},{});",
                     handler, js_string(event), event_id, payload_json, js_string(token));
}

// ASCII only: "app:ready/1" passes, "a.b" and "a b" do not.
bool event_name_valid(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace quenlow::shell
