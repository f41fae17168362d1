#include "editors/unity_batch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/ids.hpp"
#include "core/text.hpp"
#include "editors/unity_paths.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace quenlow {

namespace {

// Ends whatever is left of the run's process group, then reaps the leader:
// while the leader is unreaped its pid, and so the group id, cannot be
// reused, so the signal can only reach processes of this run.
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

uint64_t file_size_or_zero(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

Result<std::filesystem::path> unity_batch_run(Store& store, const std::filesystem::path& executable,
                                              const std::vector<std::string>& arguments, OperationEntry& operation,
                                              std::string_view label, const UnityBatchLimits& limits) {
  if (operation_cancel_requested(operation)) return std::unexpected(operation_cancelled_error());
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
  spec.detach = ProcessSpec::Detach::group;
  TRYV(operation_progress_set(operation, "unity", 0, 0, 0, std::string(label)));

  auto started = process_spawn(spec);
  if (!started)
    return std::unexpected(error_new("unity_start", "Unity could not start: " + os_error_text(started.error())));
  Process& process = *started;
  GroupEnd group_end(process);
  console_out.reset();
  console.reset();

  auto start = std::chrono::steady_clock::now();
  uint64_t last_size = 0;
  for (;;) {
    if (operation_cancel_requested(operation)) return std::unexpected(operation_cancelled_error());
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

}  // namespace quenlow
