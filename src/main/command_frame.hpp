// The frame every IPC command follows: decode the arguments by key, fetch
// the store when needed, run the body on the blocking pool and answer once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "dispatch/workspace_guards.hpp"
#include "files/file_helpers.hpp"
#include "main/runtime.hpp"

namespace quenlow {

// Answers a call exactly once: ok with the compact JSON of the result, or a
// rejection (an AppError object, or the shell's own JSON string).
using CommandResolver = std::function<void(bool ok, std::string json)>;
// The body of a long operation, run by its worker with the store it started on.
using StoreOperationRun = std::function<OperationOutcome(Store& store, OperationEntry& operation)>;
// Registers a long operation under its own checks and hands the entry to `launch`.
using OperationStarter = std::function<Result<std::string>(Runtime& runtime, Store& store, const OperationLaunch& launch)>;

class CommandCall {
 public:
  CommandCall(std::shared_ptr<Runtime> runtime, std::string name, std::string args_json, CommandResolver resolve);

  const std::string& name() const { return name_; }
  Runtime& runtime() { return *runtime_; }

  // Decodes the argument under `key`; on failure rejects the call with the
  // shell's text and answers nothing.
  template <class T>
  std::optional<T> arg(std::string_view key) {
    auto index = argument_index(key);
    if (!index) return std::nullopt;
    auto value = json::read_argument<T>(*document_, *index);
    if (!value) {
      reject_args(key, value.error().message);
      return std::nullopt;
    }
    return std::move(*value);
  }
  // A path or file name: decoded as text, then a NUL in it answers
  // "path_encoding" before the body can hand it to a file call.
  std::optional<std::string> path_arg(std::string_view key) {
    auto text = arg<std::string>(key);
    if (!text) return std::nullopt;
    if (auto checked = path_text_check(*text); !checked) {
      answer(std::unexpected(checked.error()));
      return std::nullopt;
    }
    return text;
  }
  // Same, but a missing key or null gives `fallback`.
  template <class T>
  std::optional<T> arg_or(std::string_view key, T fallback) {
    if (!has(key)) return fallback;
    return arg<T>(key);
  }

  // Runs the body on the blocking pool and answers with its result.
  void run(std::function<Result<std::string>()> body);
  // Fetches the store (answering its error at once), then runs the body.
  void run_with_store(std::function<Result<std::string>(std::shared_ptr<Store>)> body);
  // Fetches the store, registers a long operation of `kind` once the Dispatch
  // guards allow it, starts its worker and answers the operation's id at once.
  void run_operation(const OperationKindInfo& kind, std::optional<std::string> workspace_id, StoreOperationRun run);
  // Same, for an operation whose registration `start` does itself.
  void run_operation(OperationStarter start, StoreOperationRun run);
  void answer(const Result<std::string>& result);

  bool arguments_valid() const { return document_.has_value(); }
  // Rejects the call as the argument decoding does, for an argument that
  // decoded but does not read as its record.
  void reject_argument(std::string_view key, const std::string& message) { reject_args(key, message); }

 private:
  std::optional<uint32_t> argument_index(std::string_view key);
  bool has(std::string_view key) const;
  void reject_args(std::string_view key, const std::string& message);

  std::shared_ptr<Runtime> runtime_;
  std::string name_;
  std::string args_text_;
  std::optional<json::Document> document_;
  CommandResolver resolve_;
};

inline Result<std::string> answer_null() { return std::string("null"); }
template <class T>
Result<std::string> answer_json(const T& value) {
  return json::to_json_compact(value);
}
// Turns Result<void> into a null answer.
inline Result<std::string> answer_void(const Result<void>& done) {
  if (!done) return std::unexpected(done.error());
  return answer_null();
}

// Starts a detached task; the pool grows on demand so long workers never
// starve short commands.
void blocking_spawn(std::function<void()> task);
class BlockingPool;
BlockingPool& blocking_pool();

// The text a failed blocking task answers after "The workspace operation stopped unexpectedly: ".
std::string task_failure_text(uint64_t task, const std::string* message);

}  // namespace quenlow
