#include "editors/unity_batch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/ids.hpp"
#include "core/json/json.hpp"
#include "core/text.hpp"
#include "editors/unity_paths.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace quenlow {

namespace {

// Ends whatever is left of the run's process group, then reaps Unity. The
// group's leader, the guardian, is reaped only when the Process is dropped:
// until then the group id cannot be reused, so the signal can only reach
// processes of this run.
class GroupEnd {
 public:
  explicit GroupEnd(Process& process) : process_(process) {}
  GroupEnd(const GroupEnd&) = delete;
  GroupEnd& operator=(const GroupEnd&) = delete;
  ~GroupEnd() {
    if (process_.reaped()) return;
    process_.group_kill(SIGKILL);
    (void)process_.wait();
  }

 private:
  Process& process_;
};

// What a run leaves in "unity-runs" while it lasts: who started it and the
// processes of its group, each with its start stamp, so that a pid taken
// by someone else later is never mistaken for it.
struct UnityRunNote {
  std::int64_t owner = 0;
  std::string ownerStart;
  std::int64_t guardian = 0;
  std::string guardianStart;
  std::int64_t unity = 0;
  std::string unityStart;

  QUENLOW_JSON(UnityRunNote, Missing::RequireNonOptional, Unknown::Ignore, owner, ownerStart, guardian, guardianStart,
               unity, unityStart)
};

// Notes a started run and forgets it when the run has ended. A note that
// cannot be written leaves the run to its guardian alone.
class RunNote {
 public:
  RunNote(const std::filesystem::path& data_dir, const std::string& stem, const Process& process)
      : path_(data_dir / "unity-runs" / (stem + ".json")) {
    UnityRunNote note;
    note.owner = ::getpid();
    note.ownerStart = process_start_stamp(::getpid()).value_or("");
    note.guardian = process.guardian();
    note.guardianStart = process_start_stamp(process.guardian()).value_or("");
    note.unity = process.pid();
    note.unityStart = process_start_stamp(process.pid()).value_or("");
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (ec || !file_write_atomic(path_, json::to_json_compact(note))) path_.clear();
  }
  RunNote(const RunNote&) = delete;
  RunNote& operator=(const RunNote&) = delete;
  ~RunNote() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove(path_, ec);
  }

 private:
  std::filesystem::path path_;
};

bool stamp_matches(std::int64_t pid, const std::string& stamp) {
  if (pid <= 0 || stamp.empty()) return false;
  return process_start_stamp(static_cast<pid_t>(pid)) == stamp;
}

uint64_t file_size_or_zero(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

Result<std::filesystem::path> unity_batch_run(Store& store, const std::filesystem::path& executable,
                                              const std::vector<std::string>& arguments, OperationEntry& operation,
                                              std::string_view label, const UnityBatchLimits& limits) {
  if (operation_cancel_requested(operation)) return std::unexpected(error_cancelled());
  std::filesystem::path folder = store.path / "editor-logs";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(error_from_io("create Unity log directory", folder, ec));
  std::string stem = "batch-" + id_generate();
  std::filesystem::path batch_log = folder / (stem + ".log");
  std::filesystem::path console_log = folder / (stem + ".console.log");
  TRYV(operation_log_path_set(operation, batch_log));

  UniqueFd console(::open(console_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600));
  if (!console) return std::unexpected(error_from_io("create Unity console log", console_log, errno));
  ProcessSpec spec;
  spec.program = TRY(unity_path_convert(executable));
  spec.arguments = {"-batchmode", "-quit", "-nographics", "-logFile", TRY(unity_path_convert(batch_log))};
  std::vector<std::string> extra = TRY(unity_arguments_convert(arguments));
  spec.arguments.insert(spec.arguments.end(), extra.begin(), extra.end());
  UniqueFd console_out(::fcntl(console.get(), F_DUPFD_CLOEXEC, 3));
  if (!console_out) return std::unexpected(error_from_io("open Unity console output", console_log, errno));
  spec.stdout_fd = console_out.get();
  spec.stderr_fd = console.get();
  // Guarded: the group ends even when this process is killed.
  spec.detach = ProcessSpec::Detach::guarded;
  TRYV(operation_progress_set(operation, "unity", 0, 0, 0, std::string(label)));

  auto started = process_spawn(spec);
  if (!started)
    return std::unexpected(error_new("unity_start", "Unity could not start: " + os_error_text(started.error())));
  Process& process = *started;
  // Dropped in reverse: the group ends before the note of the run goes.
  RunNote note(store.path, stem, process);
  GroupEnd group_end(process);
  console_out.reset();
  console.reset();

  auto start = std::chrono::steady_clock::now();
  uint64_t last_size = 0;
  for (;;) {
    if (operation_cancel_requested(operation)) return std::unexpected(error_cancelled());
    auto exited = process.peek();
    if (!exited)
      return std::unexpected(
          error_new("unity_monitor", "Could not monitor Unity: " + os_error_text(exited.error())));
    if (*exited) {
      int code = **exited;
      if (code == 0) return batch_log;
      return std::unexpected(error_new(
          "unity_exit", fmt::format("Unity stopped with exit code {} while {}. Review {} and {}.", code,
                                    unicode_lower(label), path_display(batch_log), path_display(console_log))));
    }
    if (std::chrono::steady_clock::now() - start > limits.limit)
      return std::unexpected(error_new(
          "unity_timeout",
          fmt::format("Unity exceeded the two-hour operation limit. Its log is at {}.", path_display(batch_log))));
    uint64_t size = file_size_or_zero(batch_log);
    if (size != last_size)
      TRYV(operation_progress_set(operation, "unity", 0, 0, size, std::string(label)));
    last_size = size;
    process.exit_wait(limits.poll);
  }
}

void unity_batch_leftovers_end(const std::filesystem::path& data_dir) {
  const std::filesystem::path folder = data_dir / "unity-runs";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path path = it->path();
    if (path.extension() != ".json" || !it->is_regular_file(ec)) continue;
    auto text = file_read_limited(path, 4096, [] { return error_new("unity_run_note", "Too large."); });
    if (!text) continue;
    auto note = json::from_json<UnityRunNote>(*text);
    if (note) {
      if (stamp_matches(note->owner, note->ownerStart)) continue;  // its starter still runs it
      // The group is ours while its leader, or Unity still in it, is the very
      // process noted: a group id cannot be reused while a member lives.
      const auto group = static_cast<pid_t>(note->guardian);
      bool ours = group > 0 && (stamp_matches(note->guardian, note->guardianStart) ||
                                (stamp_matches(note->unity, note->unityStart) &&
                                 process_group_of(static_cast<pid_t>(note->unity)) == group));
      if (ours) ::kill(-group, SIGKILL);
    }
    std::error_code removed;
    std::filesystem::remove(path, removed);
  }
}

}  // namespace quenlow
