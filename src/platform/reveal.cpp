#include "platform/reveal.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/url/url.hpp"

extern char** environ;

namespace quenlow {

namespace {

std::mutex handler_mutex;
std::function<Result<void>(const std::filesystem::path&)> handler_override;

// Starts a program with its standard streams on /dev/null. Returns the pid or -errno.
pid_t spawn_quiet(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -rc;
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Result<void> reveal_default(const std::filesystem::path& path) {
  auto file_url = url::path_to_file_url(path);
  std::string uri = file_url ? file_url->href() : std::string();
  pid_t pid = uri.empty() ? -1 : spawn_quiet({"dbus-send", "--session", "--print-reply", "--reply-timeout=3000",
                           "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1.ShowItems", "array:string:" + uri, "string:"});
  if (pid > 0 && wait_exit(pid) == 0) return {};
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::is_directory(path, ec) ? path : path.parent_path();
  pid = spawn_quiet({"xdg-open", folder.string()});
  if (pid < 0)
    return std::unexpected(error_new("reveal_path", "The file manager could not open: " + os_error_text(static_cast<int>(-pid))));
  // Reap it without waiting for the file manager.
  std::thread([pid] { wait_exit(pid); }).detach();
  return {};
}

}  // namespace

void reveal_handler_set(std::function<Result<void>(const std::filesystem::path&)> handler) {
  std::lock_guard lock(handler_mutex);
  handler_override = std::move(handler);
}

Result<void> reveal_in_file_manager(const std::filesystem::path& path) {
  {
    std::lock_guard lock(handler_mutex);
    if (handler_override) return handler_override(path);
  }
  return reveal_default(path);
}

}  // namespace quenlow
