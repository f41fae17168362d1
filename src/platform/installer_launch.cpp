/*
 * Finds the registered installation folder and the running program, and starts an installer from
 * memory. The caller first turns an open file into a sealed descriptor with sealed_copy_create,
 * then hands a descriptor to installer_spawn, which forks twice and executes it without going
 * through a path. A close-on-exec pipe carries a failed start back to the caller.
 */
#include "platform/installer_launch.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <vector>

#include "platform/known_folders.hpp"
#include "platform/temp_file.hpp"

extern char** environ;

namespace quenlow {

namespace {

int memfd_open() {
#ifdef MFD_EXEC
  // Kernels that do not know MFD_EXEC answer EINVAL; only then is the call repeated without the
  // flag.
  int fd = ::memfd_create("quenlow-installer", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
  if (fd >= 0 || errno != EINVAL) return fd;
#endif
  return ::memfd_create("quenlow-installer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

}  // namespace

std::optional<std::filesystem::path> installer_registration_file() {
  auto config = known_folder_config_home();
  if (!config) return std::nullopt;
  return *config / "Quenlow" / "Installer" / "Directory";
}

std::optional<std::filesystem::path> installer_registration_read() {
  auto file = installer_registration_file();
  if (!file) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  if (!std::getline(in, text, '\n') || text.empty()) return std::nullopt;
  // getline has already removed the '\n'. A line holding only "\r" becomes empty here, hence the
  // second test below.
  if (text.back() == '\r') text.pop_back();
  if (text.empty()) return std::nullopt;
  return std::filesystem::path(text);
}

std::expected<std::filesystem::path, std::string> running_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error_text(ec));
  return path;
}

// Reads from the current position of source_fd, which stays open. On success the caller owns the
// new descriptor; on failure it is closed and an errno value comes back.
std::expected<int, int> sealed_copy_create(int source_fd, std::uint64_t limit) {
  int fd = memfd_open();
  if (fd < 0) return std::unexpected(errno);
  std::vector<char> buffer(131072);
  std::uint64_t total = 0;
  auto fail = [&](int error) -> std::expected<int, int> {
    ::close(fd);
    return std::unexpected(error);
  };
  for (;;) {
    ssize_t n = ::read(source_fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Tested before writing, so the copy never exceeds the limit: with a limit of 10, ten bytes
    // pass and an eleventh gives EFBIG.
    if (total > limit) return fail(EFBIG);
    if (int error = fd_write_all(fd, buffer.data(), static_cast<std::size_t>(n)); error != 0) return fail(error);
  }
  // Must follow the last write, since the write seal refuses later ones. F_SEAL_SEAL fixes the set
  // of seals itself.
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return fail(errno);
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail(errno);
  return fd;
}

std::expected<void, std::string> installer_spawn(int fd, const std::vector<std::string>& arguments) {
  // Built before the fork, because allocating memory is not async-signal-safe in the child. The
  // pointers borrow from `arguments`.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int report[2];
  // Close-on-exec makes the pipe answer both ways: a successful start closes the write end and the
  // reader sees the end of the stream, a failed one sends its errno.
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));

  pid_t child = ::fork();
  if (child < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(os_error_text(error));
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on. The middle process leaves
    // at once, so the installer belongs to no one and outlives Quenlow.
    ::setsid();
    pid_t installer = ::fork();
    // The exit status tells the waiting parent whether the second fork worked.
    if (installer != 0) ::_exit(installer < 0 ? 1 : 0);
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
    // Every other descriptor (the library and workspace locks among them)
    // closes when the installer starts.
    ::syscall(SYS_close_range, 3u, UINT_MAX, CLOSE_RANGE_CLOEXEC);
    ::syscall(SYS_execveat, fd, "", argv.data(), environ, AT_EMPTY_PATH);
    int error = errno;
    ssize_t ignored = ::write(report[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  // Collects the middle process, which exits at once, so no zombie remains and the wait is short.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  do {
    // Ends only when every write end is closed, which is why the parent closed its own copy above.
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(std::string("Could not start a new session."));
  if (n == static_cast<ssize_t>(sizeof error))
    return std::unexpected(os_error_text(error));
  return {};
}

}  // namespace quenlow
