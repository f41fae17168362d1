// library_update on libraries of 1,000, 10,000 and 100,000 workspaces against
// a plain read + write + fsync + rename of the same bytes. Each size runs in
// a child process so its peak memory can be read on its own.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/ids.hpp"
#include "store/store.hpp"

using namespace quenlow;
namespace fs = std::filesystem;

static double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

static void plain_rewrite(const fs::path& dir) {
  std::ifstream in(dir / "library.json", std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string bytes = buffer.str();
  fs::path temp = dir / ".plain";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (::write(fd, bytes.data(), bytes.size()) < 0) std::perror("write");
  ::fsync(fd);
  ::close(fd);
  fs::rename(temp, dir / "plain.json");
}

static int run_size(std::size_t workspaces) {
  fs::path dir = fs::temp_directory_path() / ("quenlow-store-bench-" + std::to_string(workspaces));
  fs::remove_all(dir);
  fs::create_directories(dir);
  Store store(dir);
  auto seeded = library_update(store, [&](Library& library) -> Result<void> {
    for (std::size_t i = 0; i < workspaces; ++i) {
      ProjectRecord p;
      p.id = id_generate();
      p.path = "/home/creator/Unity/Workspace " + std::to_string(i);
      p.name = "Workspace " + std::to_string(i);
      p.tags = {"avatar", "quest"};
      p.addedAt = timestamp_now();
      library.projects.push_back(std::move(p));
    }
    return {};
  });
  if (!seeded) {
    std::fprintf(stderr, "%s\n", seeded.error().message.c_str());
    return 1;
  }
  uint64_t file_size = fs::file_size(dir / "library.json");
  int rounds = workspaces >= 100000 ? 3 : workspaces >= 10000 ? 10 : 50;
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r)
    (void)library_update(store, [&](Library& library) -> Result<void> {
      library.projects[0].note = std::to_string(r);
      return {};
    });
  double update = seconds_since(start) / rounds;
  start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) plain_rewrite(dir);
  double plain = seconds_since(start) / rounds;
  std::printf("%7zu workspaces, %6.1f MB: library_update %8.2f ms, plain file work %8.2f ms, ratio %.2fx (target <= 3x)\n",
              workspaces, file_size / 1048576.0, update * 1000, plain * 1000, update / plain);
  std::fflush(stdout);
  std::ofstream(dir / "size") << file_size;
  return 0;
}

int main() {
  for (std::size_t size : {1000u, 10000u, 100000u}) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) _exit(run_size(size));
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    fs::path dir = fs::temp_directory_path() / ("quenlow-store-bench-" + std::to_string(size));
    uint64_t file_size = 0;
    std::ifstream(dir / "size") >> file_size;
    double peak = usage.ru_maxrss * 1024.0;
    std::printf("        peak memory %.1f MB = %.2fx the file (target <= 4x)\n", peak / 1048576.0, peak / file_size);
    fs::remove_all(dir);
  }
}
