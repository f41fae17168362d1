#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace quenlow {

namespace {

std::error_code errno_code(int e) { return std::error_code(e, std::system_category()); }

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnParts {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnParts() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnParts() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

int process_exit_code(int how, int status) {
  if (how == CLD_KILLED || how == CLD_DUMPED) return 128 + status;
  return status;
}

std::expected<Process, std::error_code> process_spawn(const ProcessSpec& spec) {
  UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (!null_device) return std::unexpected(errno_code(errno));

  // A source that is itself one of 0-2 could be overwritten by an earlier
  // dup2 in the child: move such sources above 2 first.
  UniqueFd moved[3];
  int sources[3] = {spec.stdin_fd, spec.stdout_fd, spec.stderr_fd};
  for (int i = 0; i < 3; ++i) {
    if (sources[i] < 0) {
      sources[i] = null_device.get();
    } else if (sources[i] < 3) {
      moved[i].reset(::fcntl(sources[i], F_DUPFD_CLOEXEC, 3));
      if (!moved[i]) return std::unexpected(errno_code(errno));
      sources[i] = moved[i].get();
    }
  }

  SpawnParts parts;
  int rc = 0;
  for (int i = 0; i < 3 && rc == 0; ++i) rc = posix_spawn_file_actions_adddup2(&parts.actions, sources[i], i);
  // Nothing of ours (lock files above all) reaches the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&parts.actions, 3);
  if (rc == 0 && spec.working_dir) rc = posix_spawn_file_actions_addchdir_np(&parts.actions, spec.working_dir->c_str());

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  flags |= spec.detach == ProcessSpec::Detach::session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  if (rc == 0) rc = posix_spawnattr_setflags(&parts.attr, flags);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&parts.attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&parts.attr, &empty);
  // Dispositions we ignore (SIGPIPE) must not stay ignored in the child.
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&parts.attr, &all);
  if (rc != 0) return std::unexpected(errno_code(rc));

  std::vector<char*> argv;
  argv.reserve(spec.arguments.size() + 2);
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const std::string& argument : spec.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, spec.program.c_str(), &parts.actions, &parts.attr, argv.data(), environ);
  if (rc != 0) return std::unexpected(errno_code(rc));

  Process process;
  process.pid_ = pid;
  // The child cannot be reaped by anyone else, so its pid stays ours until we
  // wait for it; a kernel without pidfds falls back to the pid itself.
  process.pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (process.pidfd_) ::fcntl(process.pidfd_.get(), F_SETFD, FD_CLOEXEC);
  return process;
}

std::expected<std::optional<int>, std::error_code> Process::poll(int flags) {
  if (pid_ < 0) return std::unexpected(errno_code(ECHILD));
  siginfo_t info{};
  int rc;
  do {
    info = {};
    rc = pidfd_ ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info, WEXITED | flags)
                : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | flags);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return std::unexpected(errno_code(errno));
  if (info.si_pid == 0) return std::optional<int>();
  exit_code_ = process_exit_code(info.si_code, info.si_status);
  if (!(flags & WNOWAIT)) {
    reaped_ = true;
    pidfd_.reset();
  }
  return exit_code_;
}

std::expected<std::optional<int>, std::error_code> Process::try_wait() {
  if (reaped_) return exit_code_;
  return poll(WNOHANG);
}

std::expected<std::optional<int>, std::error_code> Process::peek() {
  if (exit_code_) return exit_code_;
  return poll(WNOHANG | WNOWAIT);
}

bool Process::exit_wait(std::chrono::milliseconds timeout) {
  if (exit_code_) return true;
  if (pidfd_) {
    struct pollfd watch {pidfd_.get(), POLLIN, 0};
    int rc = ::poll(&watch, 1, static_cast<int>(timeout.count()));
    return rc > 0;
  }
  ::usleep(static_cast<useconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count()));
  return false;
}

std::expected<int, std::error_code> Process::wait() {
  if (reaped_) return *exit_code_;
  auto done = poll(0);
  if (!done) return std::unexpected(done.error());
  return **done;
}

std::error_code Process::group_kill(int signal) {
  // Once the leader is reaped its pid may name someone else's group.
  if (pid_ < 0 || reaped_) return errno_code(ESRCH);
  if (::kill(-pid_, signal) != 0) return errno_code(errno);
  return {};
}

}  // namespace quenlow
