// The bridge's wire format: messages the page posts and the scripts that
// carry answers and events back. Pure text handling, no GTK.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quenlow::shell {

// Call arguments keep the page's key order, so the back end sees them as sent.
using Args = nlohmann::ordered_json;

struct PageMessage {
  std::int64_t id = 0;
  std::string token;      // the posting document's token
  std::string cmd;
  Args args;              // always an object when `error` is empty
  std::string error;      // set when the call can be answered but not run
};

// Reads one posted message. Answers nothing when the message cannot even be
// answered (no usable id or document token).
std::optional<PageMessage> page_message_parse(std::string_view text);

// The script that settles call `id` in the document `token`. Answers nothing
// when `value_json` is not exactly one JSON value.
std::optional<std::string> answer_script(std::int64_t id, bool ok, std::string_view value_json,
                                         std::string_view token);

// The script that hands one event to a page callback.
std::optional<std::string> event_script(std::int64_t handler, std::string_view event, std::uint32_t event_id,
                                        std::string_view payload_json, std::string_view token);

// True for event names made of letters, digits, "-", "/", ":" and "_".
bool event_name_valid(std::string_view name);

}  // namespace quenlow::shell
