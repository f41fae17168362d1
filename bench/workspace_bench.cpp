// workspace_bootstrap over many registered workspaces on a warm cache, next
// to the same inspection on one thread and to a plain loop that only reads
// the files the inspection reads (stat of the folder and Assets,
// ProjectVersion.txt, the manifest, every package.json).
//
//   workspace_bench [workspaces = 1000] [packages = 40] [folder = system temp] [keep]
//
// With "keep" the workspaces stay in <folder>/quenlow-workspace-bench-<n>x<p>
// and a later run with the same counts uses them again instead of writing
// them anew.
//
// Runs twice: with every folder present, and with a tenth of them missing.
// Each row gives the best wall time of five rounds and the processor time
// (all threads, user and system) of that round; on a shared machine the wall
// time follows the other load, so compare the processor time too.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ids.hpp"
#include "main/dispatcher.hpp"
#include "projects/workspace_inspect.hpp"
#include "store/store.hpp"

using namespace quenlow;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string package_id(int i) { return "com.bench.package-" + std::to_string(i); }

void workspace_build(const fs::path& ws, int packages) {
  fs::create_directories(ws / "Assets");
  write(ws / "ProjectSettings/ProjectVersion.txt",
        "m_EditorVersion: 2022.3.22f1\nm_EditorVersionWithRevision: 2022.3.22f1 (887be4894c44)\n");
  std::string locked = "\"com.vrchat.avatars\":{\"version\":\"3.7.0\",\"dependencies\":{}}";
  for (int p = 1; p < packages; ++p) locked += ",\"" + package_id(p) + "\":{\"version\":\"1.0." + std::to_string(p) + "\",\"dependencies\":{}}";
  write(ws / "Packages/vpm-manifest.json", "{\"dependencies\":{\"com.vrchat.avatars\":{\"version\":\"3.7.0\"}},\"locked\":{" + locked + "}}");
  write(ws / "Packages/com.vrchat.avatars/package.json",
        R"({"name":"com.vrchat.avatars","displayName":"VRChat SDK - Avatars","version":"3.7.0","unity":"2022.3","description":"Avatar SDK","dependencies":{"com.vrchat.base":"3.7.0"}})");
  for (int p = 1; p < packages; ++p)
    write(ws / "Packages" / package_id(p) / "package.json",
          "{\"name\":\"" + package_id(p) + "\",\"displayName\":\"Package " + std::to_string(p) + "\",\"version\":\"1.0." +
              std::to_string(p) + "\",\"unity\":\"2022.3\",\"description\":\"A package for the benchmark.\"}");
}

// The reads alone, in one thread: the floor any inspection stands on.
std::size_t plain_read(const std::vector<ProjectRecord>& records, int packages) {
  std::size_t bytes = 0;
  char buffer[65536];
  auto slurp = [&](const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes += static_cast<std::size_t>(n);
    ::close(fd);
  };
  for (const ProjectRecord& record : records) {
    fs::path ws(record.path);
    struct stat st {};
    if (::stat(ws.c_str(), &st) != 0) continue;
    ::stat((ws / "Assets").c_str(), &st);
    slurp(ws / "ProjectSettings/ProjectVersion.txt");
    slurp(ws / "Packages/vpm-manifest.json");
    slurp(ws / "Packages/com.vrchat.avatars/package.json");
    for (int p = 1; p < packages; ++p) slurp(ws / "Packages" / package_id(p) / "package.json");
  }
  return bytes;
}

double cpu_ms() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The best wall time of a few rounds, and the processor time (every thread,
// user and system) of that round: on a busy machine the wall time swings
// with the other load, the processor time much less.
struct Timing {
  double wall = 1e18;
  double cpu = 0;
};

template <class F>
Timing best_ms(F&& run, int rounds = 5) {
  Timing best;
  for (int r = 0; r < rounds; ++r) {
    double cpu_start = cpu_ms();
    auto start = std::chrono::steady_clock::now();
    run();
    double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (wall < best.wall) best = {wall, cpu_ms() - cpu_start};
  }
  return best;
}

bool bootstrap(const std::shared_ptr<Runtime>& runtime, std::size_t* size) {
  std::mutex mutex;
  std::condition_variable done;
  bool answered = false, ok = false;
  invoke_handler(runtime, "workspace_bootstrap", "{}", [&](bool success, std::string json) {
    std::lock_guard lock(mutex);
    ok = success;
    *size = json.size();
    answered = true;
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return answered; });
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int packages = argc > 2 ? std::atoi(argv[2]) : 40;
  const bool keep = argc > 4 && std::string_view(argv[4]) == "keep";
  const fs::path parent = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
  const fs::path base =
      parent / (keep ? "quenlow-workspace-bench-" + std::to_string(count) + "x" + std::to_string(packages)
                     : "quenlow-workspace-bench-" + id_generate());
  const fs::path data = base / "data";
  const fs::path built = base / "built";
  ::setenv("QUENLOW_HOME", data.c_str(), 1);

  auto store = store_open(data);
  if (!store) return std::fprintf(stderr, "%s\n", store.error().message.c_str()), 1;
  std::vector<ProjectRecord> records;
  if (keep && fs::exists(built)) {
    auto library = library_load(**store);
    if (!library) return std::fprintf(stderr, "%s\n", library.error().message.c_str()), 1;
    records = library->projects;
    std::printf("using the %zu workspaces of %d packages in %s\n", records.size(), packages, base.c_str());
  } else {
    std::printf("building %d workspaces of %d packages in %s\n", count, packages, base.c_str());
  }
  for (int i = static_cast<int>(records.size()); i < count; ++i) {
    ProjectRecord record;
    record.id = id_generate();
    record.path = (base / "projects" / ("Workspace " + std::to_string(i))).string();
    record.name = "Workspace " + std::to_string(i);
    record.addedAt = timestamp_now();
    workspace_build(record.path, packages);
    records.push_back(std::move(record));
  }
  // Sources already set up, so bootstrap only reads.
  auto saved = library_update(**store, [&](Library& library) -> Result<void> {
    library.projects = records;
    library.defaultSourcesInitialized = true;
    return {};
  });
  if (!saved) return std::fprintf(stderr, "%s\n", saved.error().message.c_str()), 1;
  if (keep) write(built, "");
  auto runtime = runtime_new([](std::string_view, std::string_view) {}, {});

  for (int missing : {0, count / 10}) {
    for (int i = 0; i < missing; ++i) {
      fs::path ws = records[static_cast<std::size_t>(i) * 10].path;
      fs::rename(ws, ws.string() + ".away");
    }
    std::size_t size = 0;
    if (!bootstrap(runtime, &size)) return std::fprintf(stderr, "bootstrap failed\n"), 1;  // warms the cache
    Timing ours = best_ms([&] { bootstrap(runtime, &size); });
    Timing one_thread = best_ms([&] {
      for (const auto& record : records) (void)workspace_inspect(record, {});
    });
    std::size_t bytes = 0;
    Timing plain = best_ms([&] { bytes = plain_read(records, packages); });
    std::printf("\n%d workspaces, %d missing, answer %.1f MB, %u cores\n", count, missing, size / 1e6,
                std::thread::hardware_concurrency());
    auto row = [&](const char* what, const Timing& t, const char* note) {
      std::printf("  %-38s %8.1f ms  %6.1f us per workspace   processor %8.1f ms%s\n", what, t.wall, t.wall * 1000 / count,
                  t.cpu, note);
    };
    row("workspace_bootstrap (ours)", ours, "   (target < 300 ms)");
    row("inspection on one thread", one_thread, "");
    row("plain read of the same files (ref.)", plain, "");
    std::printf("  (plain read: %.1f MB)\n", bytes / 1e6);
    for (int i = 0; i < missing; ++i) {
      fs::path ws = records[static_cast<std::size_t>(i) * 10].path;
      fs::rename(ws.string() + ".away", ws);
    }
  }
  if (!keep) fs::remove_all(base);
  return 0;
}
