// The start with a large leftover: a runtime killed while it wrote a 2 GB
// checkpoint leaves its temporary file in the Vault, and the next start
// sweeps it. Times the start (runtime_new and workspace_bootstrap through the
// command dispatcher, to the answer) with that leftover beside the same start
// without one, and how long the leftover's removal took after the start had
// answered (0 when the start removed it itself).
//
//   start_leftover_bench [--runs N] [--size-mb M] [--dir FOLDER]
//
// The leftover is a written and flushed file, not a sparse one: unlinking a
// sparse file frees next to nothing. Each start runs in a child process of
// its own; the rounds alternate the two cases and the figures are medians.
// FOLDER (default: the temporary folder) must be on a disk, not in memory.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "main/dispatcher.hpp"
#include "platform/runtime_lease.hpp"
#include "platform/temp_file.hpp"
#include "store/store.hpp"

using namespace quenlow;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quenlow::bench::seconds_since;

namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs `work` in a child and answers the numbers it wrote.
std::vector<double> in_child(const fs::path& results, const std::function<std::vector<double>()>& work) {
  std::fflush(stdout);
  fs::remove(results);
  pid_t pid = ::fork();
  if (pid == 0) {
    auto figures = work();
    std::ofstream out(results);
    for (double f : figures) out << f << "\n";
    out.close();
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::vector<double> figures;
  std::ifstream in(results);
  for (double f; in >> f;) figures.push_back(f);
  return figures;
}

// A runtime that leases `home`, writes `bytes` into a temporary file in the
// Vault and dies before it can publish or remove it.
void leftover_leave(const fs::path& home, const fs::path& vault, std::uint64_t bytes) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!store_open(home)) std::_Exit(1);
    auto temp = TempFile::create(vault, TempMode::shared, "stage checkpoint");
    if (!temp) std::_Exit(1);
    std::vector<char> chunk(8u << 20);
    std::uint32_t state = 7;
    for (char& c : chunk) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    for (std::uint64_t written = 0; written < bytes; written += chunk.size()) {
      chunk[0] = static_cast<char>(written >> 23);
      if (fd_write_all(temp->fd(), chunk.data(), std::min<std::uint64_t>(chunk.size(), bytes - written)) != 0)
        std::_Exit(1);
    }
    if (::fsync(temp->fd()) != 0) std::_Exit(1);
    // Killed: neither the file nor the lease is taken back.
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "could not leave a %llu-byte leftover in %s\n", static_cast<unsigned long long>(bytes),
                 vault.c_str());
    std::exit(1);
  }
}

std::uint64_t leftover_bytes(const fs::path& vault) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(vault, ec))
    if (entry.is_regular_file(ec)) total += entry.file_size(ec);
  return total;
}

// The start, timed to workspace_bootstrap's answer, then the wait for the
// removals it left to the background. Figures: start seconds, removal
// seconds after the answer, whether the command answered.
std::vector<double> start_run(const fs::path& home) {
  ::setenv("QUENLOW_HOME", home.c_str(), 1);
  const auto start = Clock::now();
  auto runtime = runtime_new(nullptr, {});
  std::mutex mutex;
  std::condition_variable done;
  bool answered = false, ok = false;
  invoke_handler(runtime, "workspace_bootstrap", "{}", [&](bool success, std::string json) {
    std::lock_guard lock(mutex);
    ok = success;
    if (!success) std::fprintf(stderr, "workspace_bootstrap: %s\n", json.c_str());
    answered = true;
    done.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return answered; });
  }
  const double took = seconds_since(start);
  const auto removal = Clock::now();
  temp_aside_removals_wait();
  return {took, seconds_since(removal), ok ? 1.0 : 0.0};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::uint64_t size_mb = 2048;
  fs::path dir = fs::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--size-mb") size_mb = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--dir") dir = argv[i + 1];
  }
  const fs::path root = quenlow::bench::scratch_folder(dir, "quenlow-start-leftover-bench-");
  const fs::path home = root / "home";
  const fs::path vault = root / "Vault";
  fs::create_directories(vault);
  {
    // The library names the Vault, as after a user chose it.
    auto store = store_open(home);
    if (!store) {
      std::fprintf(stderr, "%s\n", store.error().message.c_str());
      return 1;
    }
    auto set = library_update(**store, [&](Library& library) -> Result<void> {
      library.preferences.backupDirectory = vault.string();
      return ok();
    });
    if (!set) {
      std::fprintf(stderr, "%s\n", set.error().message.c_str());
      return 1;
    }
  }
  // This process's lease is released, so each start finds only what the
  // killed writer left.
  runtime_lease_release();
  const std::uint64_t bytes = size_mb << 20;

  std::vector<double> plain, loaded, removal;
  bool all_ok = true;
  for (int round = 0; round < runs; ++round) {
    for (bool with_leftover : {round % 2 == 0, round % 2 != 0}) {
      if (with_leftover) leftover_leave(home, vault, bytes);
      const bool present = leftover_bytes(vault) == bytes;
      auto figures = in_child(root / "figures", [&] { return start_run(home); });
      if (figures.size() != 3 || figures[2] != 1.0 || (with_leftover && !present) || leftover_bytes(vault) != 0) {
        std::fprintf(stderr, "round %d (%s) did not run as planned\n", round, with_leftover ? "leftover" : "baseline");
        all_ok = false;
        continue;
      }
      (with_leftover ? loaded : plain).push_back(figures[0]);
      if (with_leftover) {
        removal.push_back(figures[1]);
        std::printf("round %d: start %.1f ms with the leftover (its removal ended %.1f ms after the answer)\n", round,
                    figures[0] * 1e3, figures[1] * 1e3);
      } else {
        std::printf("round %d: start %.1f ms without a leftover\n", round, figures[0] * 1e3);
      }
    }
  }
  if (plain.empty() || loaded.empty()) return 1;
  std::printf("\nstart (runtime_new + workspace_bootstrap), medians of %zu runs each:\n", plain.size());
  std::printf("  no leftover               %8.1f ms\n", median(plain) * 1e3);
  std::printf("  %4llu MB leftover file     %8.1f ms  (its removal ended %.1f ms after the answer)\n",
              static_cast<unsigned long long>(size_mb), median(loaded) * 1e3, median(removal) * 1e3);
  return all_ok ? 0 : 1;
}
