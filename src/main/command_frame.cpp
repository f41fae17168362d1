/*
 * Carries one IPC call from its raw argument text to a single answer. The constructor parses the
 * text, the argument lookups reject the call when they fail, and run moves the resolver into a
 * pooled task that turns the body's result, or an exception from it, into the answer.
 * run_with_store puts the store fetch in front of the body, and run_operation adds the
 * registration of a long operation and the start of its worker. The resolver is the shared state:
 * once it is empty, later answers, rejections and runs do nothing, so a handler must decode its
 * arguments before it calls run.
 */
#include "main/command_frame.hpp"

#include <exception>
#include <thread>

#include "core/blocking_pool.hpp"

namespace quenlow {

// Shared by all calls and counted from 1; the atomic add keeps two threads in run from drawing the
// same number for their failure texts.
static std::atomic<uint64_t> next_task{1};

BlockingPool& blocking_pool() {
  // Never destroyed: workers may still run while the process exits.
  static BlockingPool* pool = new BlockingPool();
  return *pool;
}

void blocking_spawn(std::function<void()> task) { blocking_pool().spawn(std::move(task)); }

// Task 7 with the message disk "A" gives: task 7 panicked with message "disk \"A\"". A null
// message ends the text after "panicked".
std::string task_failure_text(uint64_t task, const std::string* message) {
  std::string text = "task " + std::to_string(task) + " panicked";
  if (message) {
    std::string quoted = "\"";
    json::append_escaped(quoted, *message);
    text += " with message " + quoted + "\"";
  }
  return text;
}

static std::string shell_string(const std::string& text) {
  std::string out = "\"";
  json::append_escaped(out, text);
  return out + "\"";
}

CommandCall::CommandCall(std::shared_ptr<Runtime> runtime, std::string name, std::string args_json, CommandResolver resolve)
    : runtime_(std::move(runtime)), name_(std::move(name)), args_text_(std::move(args_json)), resolve_(std::move(resolve)) {
  // Empty text counts as an empty object, so a missing key is reported by its name and not as a
  // wrong type.
  if (args_text_.empty()) args_text_ = "{}";
  auto parsed = json::document_parse(args_text_);
  // Only an object at the root is kept. For malformed text, an array or a scalar, document_ stays
  // empty and argument_index rejects whichever key is asked for.
  if (parsed && !parsed->nodes.empty() && parsed->nodes[0].kind == json::Kind::Object) {
    document_ = std::move(*parsed);
    document_->input = args_text_;
  }
}

// A key holding null counts as absent, which is what lets arg_or give its fallback for it.
bool CommandCall::has(std::string_view key) const {
  if (!document_) return false;
  const auto& nodes = document_->nodes;
  for (uint32_t child = 1; child < nodes[0].end; child = document_->next(child))
    if (document_->key(nodes[child]) == key) return nodes[child].kind != json::Kind::Null;
  return false;
}

std::optional<uint32_t> CommandCall::argument_index(std::string_view key) {
  if (!document_) {
    reject_args(key, "invalid type: expected a map of arguments");
    return std::nullopt;
  }
  const auto& nodes = document_->nodes;
  std::optional<uint32_t> found;
  // The loop runs on after a match, so the last of several equal keys wins: {"id":"a","id":"b"}
  // gives "b".
  for (uint32_t child = 1; child < nodes[0].end; child = document_->next(child))
    if (document_->key(nodes[child]) == key) found = child;
  if (!found) reject_args(key, "command " + name_ + " missing required key " + std::string(key));
  return found;
}

void CommandCall::reject_args(std::string_view key, const std::string& message) {
  if (!resolve_) return;
  // The rejection is a JSON string, not an error object. For a missing id it reads: invalid args
  // `id` for command `recipe_remove`: command recipe_remove missing required key id.
  resolve_(false, shell_string("invalid args `" + std::string(key) + "` for command `" + name_ + "`: " + message));
  resolve_ = nullptr;
}

void CommandCall::answer(const Result<std::string>& result) {
  if (!resolve_) return;
  if (result)
    resolve_(true, *result);
  else
    resolve_(false, error_serialize(result.error()));
  resolve_ = nullptr;
}

void CommandCall::run(std::function<Result<std::string>()> body) {
  if (!resolve_) return;
  uint64_t task = next_task.fetch_add(1);
  CommandResolver resolve = std::move(resolve_);
  // A moved-from std::function has an unspecified value, so it is cleared by hand; the checks on
  // resolve_ depend on that.
  resolve_ = nullptr;
  // The task captures no pointer to the call, so the CommandCall may be destroyed before the body
  // runs.
  blocking_spawn([task, body = std::move(body), resolve = std::move(resolve)] {
    Result<std::string> result;
    // Only the body is inside the try. The resolver is called after it, so a throw from the
    // resolver cannot lead to a second answer.
    try {
      result = body();
    } catch (const std::exception& e) {
      std::string what = e.what();
      result = std::unexpected(error_new("operation_failed", "The workspace operation stopped unexpectedly: " +
                                                                           task_failure_text(task, &what)));
    } catch (...) {
      result = std::unexpected(error_new("operation_failed", "The workspace operation stopped unexpectedly: " +
                                                                           task_failure_text(task, nullptr)));
    }
    // Moved on: a bootstrap answer can be hundreds of megabytes.
    if (result)
      resolve(true, std::move(*result));
    else
      resolve(false, error_serialize(result.error()));
  });
}

void CommandCall::run_with_store(std::function<Result<std::string>(std::shared_ptr<Store>)> body) {
  std::shared_ptr<Runtime> runtime = runtime_;
  run([runtime, body = std::move(body)]() -> Result<std::string> {
    // Fetched on the pool thread; on failure its error becomes the answer and the body never runs.
    auto store = TRY(store_get(*runtime));
    return body(std::move(store));
  });
}

void CommandCall::run_operation(const OperationKindInfo& kind, std::optional<std::string> workspace_id,
                                StoreOperationRun run) {
  // The starter runs later on a pool thread, so it owns copies of the kind and the workspace id.
  run_operation(
      [kind, workspace_id = std::move(workspace_id)](Runtime& runtime, Store& store,
                                                     const OperationLaunch& launch) -> Result<std::string> {
        return launch(TRY(workspace_operation_start(*runtime.monitor, store.path,
                                                    editor_session_lister(runtime.editor_sessions),
                                                    *runtime.workspace_action_lock, kind.kind, workspace_id, kind.title)));
      },
      std::move(run));
}

void CommandCall::run_operation(OperationStarter start, StoreOperationRun run) {
  std::shared_ptr<Runtime> runtime = runtime_;
  run_with_store([runtime, start = std::move(start),
                  run = std::move(run)](std::shared_ptr<Store> store) mutable -> Result<std::string> {
    // Captures locals by reference, so it is valid only while start runs. Calling it moves run
    // into the worker, so start may launch one entry at most.
    OperationLaunch launch = [&](OperationEntryRef entry) {
      // The worker holds the store until its run function is released.
      OperationRun worker = [store, run = std::move(run)](OperationEntry& operation) { return run(*store, operation); };
      return operation_worker_start(blocking_pool(), std::move(entry), std::move(worker), runtime->emit);
    };
    return answer_json(TRY(start(*runtime, *store, launch)));
  });
}

}  // namespace quenlow
