#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <utility>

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

void process_reap_later(Process process) {
  if (process.pid() < 0 || process.reaped()) return;
  std::thread([process = std::move(process)]() mutable { (void)process.wait(); }).detach();
}

std::optional<std::filesystem::path> program_find(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view folders(path);
  while (!folders.empty()) {
    std::size_t colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    if (folder.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

ProcessGuardian::ProcessGuardian(ProcessGuardian&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pipe_(std::move(other.pipe_)) {}

ProcessGuardian& ProcessGuardian::operator=(ProcessGuardian&& other) noexcept {
  if (this != &other) {
    end();
    pid_ = std::exchange(other.pid_, -1);
    pipe_ = std::move(other.pipe_);
  }
  return *this;
}

void ProcessGuardian::end() {
  if (pid_ < 0) return;
  pipe_.reset();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::expected<ProcessGuardian, std::error_code> process_guardian_start() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno_code(errno));
  // Above 2 and above the slot the guardian moves it to, so the dup2 calls in
  // the child cannot overwrite it.
  UniqueFd read_end(::fcntl(ends[0], F_DUPFD_CLOEXEC, 10));
  int error = read_end ? 0 : errno;
  ::close(ends[0]);
  UniqueFd write_end(ends[1]);
  if (error) return std::unexpected(errno_code(error));
  UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (!null_device) return std::unexpected(errno_code(errno));

  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(errno_code(errno));
  if (pid == 0) {
    // A fork of a threaded process: async-signal-safe calls only from here on.
    ::setpgid(0, 0);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null_device.get(), fd);
    ::dup2(read_end.get(), 3);
    // Nothing else of ours stays open here: no lock file, and no write end of
    // this or any other guardian's pipe.
    ::syscall(SYS_close_range, 4U, ~0U, 0U);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) ::sigaction(signal, &ignore, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // End of file (or any byte): every write end is closed, so our creator
    // has dropped us or has ended. The group goes, this guardian with it.
    char byte;
    while (::read(3, &byte, 1) < 0 && errno == EINTR) {
    }
    ::kill(0, SIGKILL);
    ::_exit(0);
  }
  // Also set here, so the group exists before anything is started into it.
  ::setpgid(pid, pid);
  ProcessGuardian guardian;
  guardian.pid_ = pid;
  guardian.pipe_ = std::move(write_end);
  return guardian;
}

Process::~Process() {
  if (guardian_.pid() < 0) return;
  guardian_.end();
  if (!reaped_) (void)wait();
}

namespace {

// Fields 3 onwards of /proc/<pid>/stat (after the name, which may hold any
// character but ends with the last ')'), split at spaces.
std::optional<std::vector<std::string>> stat_fields(pid_t pid) {
  std::string text;
  UniqueFd fd(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buffer[1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string> fields;
  std::size_t at = close + 1;
  while (at < text.size()) {
    std::size_t start = text.find_first_not_of(" \n", at);
    if (start == std::string::npos) break;
    std::size_t end = text.find_first_of(" \n", start);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(start, end - start));
    at = end;
  }
  // State first; a zombie has ended.
  if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
  return fields;
}

std::string boot_id() {
  static const std::string id = [] {
    std::string text;
    UniqueFd fd(::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC));
    char buffer[64];
    ssize_t n = fd ? ::read(fd.get(), buffer, sizeof buffer) : -1;
    if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }();
  return id;
}

}  // namespace

std::optional<std::string> process_start_stamp(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto fields = stat_fields(pid);
  // Field 22, the start time in clock ticks after boot.
  if (!fields) return std::nullopt;
  return boot_id() + ":" + (*fields)[19];
}

std::optional<pid_t> process_group_of(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto fields = stat_fields(pid);
  // Field 5.
  if (!fields) return std::nullopt;
  return static_cast<pid_t>(std::strtol((*fields)[2].c_str(), nullptr, 10));
}

int process_exit_code(int how, int status) {
  if (how == CLD_KILLED || how == CLD_DUMPED) return 128 + status;
  return status;
}

std::expected<Process, std::error_code> process_spawn(const ProcessSpec& spec) {
  ProcessGuardian guardian;
  if (spec.detach == ProcessSpec::Detach::guarded) {
    auto started = process_guardian_start();
    if (!started) return std::unexpected(started.error());
    guardian = std::move(*started);
  }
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
  if (rc == 0) rc = posix_spawnattr_setpgroup(&parts.attr, guardian.pid() >= 0 ? guardian.pid() : 0);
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
  if (spec.detach == ProcessSpec::Detach::group) process.group_ = pid;
  process.guardian_ = std::move(guardian);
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
  if (guardian_.pid() >= 0) return ::kill(-guardian_.pid(), signal) != 0 ? errno_code(errno) : std::error_code();
  if (pid_ < 0 || reaped_) return errno_code(ESRCH);
  if (::kill(-pid_, signal) != 0) return errno_code(errno);
  return {};
}

}  // namespace quenlow
