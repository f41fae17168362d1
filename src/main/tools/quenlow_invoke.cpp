// quenlow-invoke [--no-wait] COMMAND 'JSON-ARGS': runs one command through the
// same dispatcher and frame as the window, against $QUENLOW_HOME, and prints
// the answer (or the rejection) on one line. A command that starts long
// operations is then waited for: each one's final record follows, one line
// each, in the order they started, so a script can drive whole flows.
// --no-wait prints the answer alone and exits, which ends the operations part
// way. Exit 0 for an answer whose operations all completed, 1 otherwise.
// "-" in place of the arguments reads them from standard input, for
// arguments larger than one command-line argument can hold.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "main/dispatcher.hpp"
#include "platform/runtime_lease.hpp"
#include "platform/temp_file.hpp"

namespace {

using namespace quenlow;

// Ids of the operations the monitor knows, loaded history included.
std::set<std::string> operation_ids(OperationMonitor& monitor) {
  (void)operation_history_ensure_loaded(monitor);
  std::set<std::string> ids;
  auto guard = monitor.map_lock.lock();
  if (!guard) return ids;
  for (const auto& [id, entry] : monitor.operations) ids.insert(id);
  return ids;
}

// Entries this invocation started, oldest first.
std::vector<OperationEntryRef> operations_started(OperationMonitor& monitor, const std::set<std::string>& before) {
  std::vector<std::pair<std::string, OperationEntryRef>> found;
  {
    auto guard = monitor.map_lock.lock();
    if (!guard) return {};
    for (const auto& [id, entry] : monitor.operations)
      if (!before.contains(id)) found.emplace_back(id, entry);
  }
  std::vector<std::pair<std::string, OperationEntryRef>> ordered;
  for (auto& [id, entry] : found) {
    auto record = operation_snapshot(*entry);
    ordered.emplace_back(record ? record->startedAt + "\n" + id : id, entry);
  }
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<OperationEntryRef> entries;
  for (auto& [key, entry] : ordered) entries.push_back(entry);
  return entries;
}

}  // namespace

// How long the end waits for leftovers the start moved aside: a huge one
// must not hold a script for good.
constexpr std::chrono::seconds kAsideRemovalWait{10};

// Ends the process at once once the answer is out. Workers still running
// (under --no-wait) or still announcing their finish would otherwise meet
// main's locals and the static objects while those are being destroyed.
// First the leftovers its start moved aside are removed, within a bound;
// what is still there is handed on under its sweep name to the next start.
// Its lease goes with it, as with any clean exit, unless temporaries of its
// own are left (under --no-wait, or a removal not finished in time).
[[noreturn]] static void invoke_exit(int code) {
  (void)quenlow::temp_aside_removals_wait_for(kAsideRemovalWait);
  quenlow::runtime_lease_release();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  bool wait = true;
  if (!words.empty() && words.front() == "--no-wait") {
    wait = false;
    words.erase(words.begin());
  }
  if (words.empty() || words.size() > 2) {
    std::fprintf(stderr, "usage: quenlow-invoke [--no-wait] COMMAND ['JSON-ARGS' | -]\n");
    return 2;
  }
  std::string name = words[0];
  std::string args = words.size() == 2 ? words[1] : "{}";
  if (args == "-") {
    args.clear();
    char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) args.append(chunk, n);
    if (std::ferror(stdin)) {
      std::fprintf(stderr, "quenlow-invoke: could not read the arguments from standard input\n");
      return 2;
    }
  }
  std::mutex mutex;
  std::condition_variable changed;
  // Workers announce every finish; the waits below also look again now and
  // then, so nothing hangs on a missed announcement.
  auto runtime = quenlow::runtime_new(
      [&](std::string_view event, std::string_view payload) {
        std::fprintf(stderr, "event %.*s %.*s\n", static_cast<int>(event.size()), event.data(),
                     static_cast<int>(payload.size()), payload.data());
        std::lock_guard lock(mutex);
        changed.notify_all();
      },
      quenlow::program_folder());
  const std::set<std::string> before = operation_ids(*runtime->monitor);
  bool answered = false;
  bool ok = false;
  std::string answer;
  bool handled = quenlow::invoke_handler(runtime, name, args, [&](bool success, std::string json) {
    std::lock_guard lock(mutex);
    ok = success;
    answer = std::move(json);
    answered = true;
    changed.notify_all();
  });
  if (!handled) {
    std::string text = "\"";
    quenlow::json::append_escaped(text, "Command " + name + " not found");
    std::printf("%s\"\n", text.c_str());
    invoke_exit(1);
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return answered; });
  }
  std::printf("%s\n", answer.c_str());
  std::fflush(stdout);
  if (!wait) invoke_exit(ok ? 0 : 1);

  bool all_completed = true;
  for (const OperationEntryRef& entry : operations_started(*runtime->monitor, before)) {
    Result<Operation> record = operation_snapshot(*entry);
    for (;;) {
      if (!record || record->status != quenlow::operation_status::running) break;
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::chrono::milliseconds(200));
      lock.unlock();
      record = operation_snapshot(*entry);
    }
    if (!record) {
      std::string text = "\"";
      quenlow::json::append_escaped(text, record.error().message);
      std::printf("%s\"\n", text.c_str());
      all_completed = false;
      continue;
    }
    std::printf("%s\n", quenlow::json::to_json_compact(*record).c_str());
    std::fflush(stdout);
    if (record->status != quenlow::operation_status::completed) all_completed = false;
  }
  invoke_exit(ok && all_completed ? 0 : 1);
}
