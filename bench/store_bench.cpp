// The library store under load, each measurement in a child process of its
// own so that its peak memory can be read alone.
//
// 1. library_update on libraries of 1,000, 10,000 and 100,000 workspaces
//    against the plain write + flush + rename of the same bytes, already in
//    memory (goal: within 3x the time, peak memory within 4x the file), both
//    from the library the store holds and after another store wrote it.
// 2. 200 MB libraries of several shapes (workspaces with long fields, small
//    records, many short strings, the most entries the records can hold, at
//    the top and inside a workspace, the shortest records, the smallest
//    generic values, the most entries of all in an ignored member):
//    workspace_bootstrap and library_recovery_preview through the command
//    dispatcher, against reading the same bytes and checking them with
//    nlohmann::json::accept (goal: a few seconds per 100 MB, under 4x the
//    file in memory).
//
// Times are medians over interleaved rounds, so a busy machine slows both
// columns alike. "Above idle" memory is the peak minus the process's
// resident size just before the measured work.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "core/ids.hpp"
#include "main/dispatcher.hpp"
#include "store/store.hpp"

using namespace quenlow;
namespace fs = std::filesystem;

using quenlow::bench::seconds_since;

namespace {

using Clock = std::chrono::steady_clock;


double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Resident sizes from /proc/self/status, in bytes.
uint64_t status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::stoull(line.substr(std::strlen(field))) * 1024;
  return 0;
}

// Starts a fresh peak: the high-water mark becomes the present size.
uint64_t peak_reset() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_bytes("VmRSS:");
}

uint64_t peak_now() { return status_bytes("VmHWM:"); }

// Every folder of one run lives under its own fresh folder, so two runs at
// once do not share files.
fs::path run_root() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "quenlow-store-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    return fs::path(pattern);
  }();
  return root;
}

double mb(uint64_t bytes) { return bytes / 1048576.0; }

// Runs `work` in a child; the child writes its figures to a small file.
std::vector<double> in_child(const fs::path& results, const std::function<std::vector<double>()>& work) {
  std::fflush(stdout);
  fs::remove(results);
  pid_t pid = fork();
  if (pid == 0) {
    auto figures = work();
    std::ofstream out(results);
    for (double f : figures) out << f << "\n";
    out.close();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::vector<double> figures;
  std::ifstream in(results);
  for (double f; in >> f;) figures.push_back(f);
  return figures;
}

// The reference: the bytes the update just wrote, written again by the
// plainest means (they are read before the clock starts).
void plain_rewrite(const fs::path& dir, const std::string& bytes) {
  fs::path temp = dir / ".plain";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (::write(fd, bytes.data(), bytes.size()) < 0) std::perror("write");
  ::fsync(fd);
  ::close(fd);
  fs::rename(temp, dir / "plain.json");
}

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void update_sizes() {
  std::printf("library_update against the plain write + flush + rename of the same bytes\n"
              "warm: the store wrote the library last and starts from the copy it holds; cold: a second store\n"
              "(as another process would) wrote it last, so the file is read\n");
  std::printf("%10s %7s | %9s %9s %9s %6s %6s | %13s %13s %13s | %8s\n", "workspaces", "file MB", "warm ms", "cold ms",
              "plain ms", "warm", "cold", "warm mem", "cold mem", "held", "copy ms");
  for (std::size_t workspaces : {1000u, 10000u, 100000u}) {
    fs::path dir = run_root() / std::to_string(workspaces);
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto figures = in_child(dir / "figures", [&] {
      Store store(dir);
      // Another process on the same folder: its updates make the file the
      // first store holds stale.
      Store other(dir);
      (void)library_update(store, [&](Library& library) -> Result<void> {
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
      double file = static_cast<double>(fs::file_size(dir / "library.json"));
      int rounds = workspaces >= 100000 ? 5 : workspaces >= 10000 ? 15 : 41;
      std::vector<double> warm, cold, plain, copy;
      uint64_t warm_peak = 0, cold_peak = 0, plain_peak = 0;
      auto change = [](Store& s, int r) {
        return library_update(s, [&](Library& library) -> Result<void> {
          library.projects[0].note = std::to_string(r);
          return {};
        });
      };
      auto measured = [&](Store& s, int r, std::vector<double>& times, uint64_t& peak) {
        uint64_t idle = peak_reset();
        auto start = Clock::now();
        if (!change(s, r)) std::fprintf(stderr, "update failed\n");
        times.push_back(seconds_since(start));
        peak = std::max(peak, peak_now() - idle);
      };
      for (int r = 0; r < rounds; ++r) {
        measured(other, r, cold, cold_peak);
        measured(store, r, cold, cold_peak);
        measured(store, r, warm, warm_peak);
        std::string bytes = file_bytes(dir / "library.json");
        uint64_t idle = peak_reset();
        auto start = Clock::now();
        plain_rewrite(dir, bytes);
        plain.push_back(seconds_since(start));
        plain_peak = std::max(plain_peak, peak_now() - idle);
        // What handing a caller the saved library costs, were it copied.
        if (store.held_library) {
          start = Clock::now();
          Library copied = *store.held_library;
          copy.push_back(seconds_since(start));
        }
      }
      // The standing cost between commands: resident size with the held
      // library against without it (the other store holds nothing now).
      other.held_library.reset();
      uint64_t with = peak_reset();
      store.held_library.reset();
      uint64_t without = peak_reset();
      return std::vector<double>{file,       median(warm),      median(cold),      median(plain),
                                 double(warm_peak), double(cold_peak), double(with - without),
                                 copy.empty() ? 0.0 : median(copy)};
    });
    if (figures.size() == 8) {
      double file = figures[0];
      std::printf("%10zu %7.1f | %9.2f %9.2f %9.2f %5.2fx %5.2fx | %5.1f MB %4.2fx %5.1f MB %4.2fx %5.1f MB %4.2fx | %8.2f\n",
                  workspaces, mb(file), figures[1] * 1000, figures[2] * 1000, figures[3] * 1000, figures[1] / figures[3],
                  figures[2] / figures[3], mb(figures[4]), figures[4] / file, mb(figures[5]), figures[5] / file,
                  mb(figures[6]), figures[6] / file, figures[7] * 1000);
    }
    fs::remove_all(dir);
  }
  std::printf("goal: warm ratio <= 3x, update memory <= 4x the file; \"held\" is resident between commands\n"
              "(libraries over %.0f MB are not held); \"copy\" is what a copy of the held library takes\n\n",
              mb(kLibraryHoldLimit));
}

// Library texts of about `target` bytes in the shapes a large library can
// take: workspaces with long fields; small records; many short strings; the
// most entries the records can hold (empty strings, compact), also nested in
// a workspace whose views repeat them; the shortest records (editors in their
// array form); the smallest containers in a generic value (an inbox item's
// data); and the most entries of all, in a member the reader ignores.
enum class Shape {
  Workspaces, SmallRecords, ShortStrings, EmptyStrings, EmptyTags, ArrayEditors, InboxArrays, IgnoredNumbers
};
constexpr Shape kShapes[] = {Shape::Workspaces, Shape::SmallRecords, Shape::ShortStrings, Shape::EmptyStrings,
                             Shape::EmptyTags,  Shape::ArrayEditors, Shape::InboxArrays,  Shape::IgnoredNumbers};

const char* shape_name(Shape shape) {
  switch (shape) {
    case Shape::Workspaces: return "workspaces";
    case Shape::SmallRecords: return "small records";
    case Shape::ShortStrings: return "short strings";
    case Shape::EmptyStrings: return "empty strings";
    case Shape::EmptyTags: return "empty tags";
    case Shape::ArrayEditors: return "array editors";
    case Shape::InboxArrays: return "inbox arrays";
    case Shape::IgnoredNumbers: return "ignored zeros";
  }
  return "";
}

std::string big_library(uint64_t target, Shape shape) {
  std::string text = "{\n  \"schemaVersion\": 1,\n  \"revision\": 7,\n  \"defaultSourcesInitialized\": true,\n";
  text.reserve(target + 4096);
  switch (shape) {
    case Shape::Workspaces: text += "  \"projects\": ["; break;
    case Shape::SmallRecords: text += "  \"collections\": ["; break;
    case Shape::ShortStrings: text += "  \"localPackages\": ["; break;
    case Shape::EmptyStrings: text += "  \"localPackages\": ["; break;
    case Shape::EmptyTags:
      text += "  \"projects\": [{\"id\": \"p\", \"path\": \"/nonexistent/p\", \"name\": \"p\", \"favorite\": false, "
              "\"collectionId\": null, \"note\": \"\", \"addedAt\": \"2026-03-14T09:26:53+00:00\", \"lastOpenedAt\": null, "
              "\"editorId\": null, \"editorArguments\": null, \"tags\": [";
      break;
    case Shape::ArrayEditors: text += "  \"editors\": ["; break;
    case Shape::InboxArrays:
      text += "  \"incoming\": [{\"id\": \"i\", \"receivedAt\": \"2026-03-14T09:26:53+00:00\", \"kind\": \"source\", "
              "\"label\": \"l\", \"error\": null, \"data\": [";
      break;
    case Shape::IgnoredNumbers: text += "  \"unusedByQuenlow\": ["; break;
  }
  for (uint64_t i = 0; text.size() < target; ++i) {
    std::string n = std::to_string(i);
    switch (shape) {
      case Shape::Workspaces:
        if (i) text += ',';
        text += "\n    {\n      \"id\": \"8d1c5a2e-0b7f-4c3e-9a61-" + std::string(12 - std::min<std::size_t>(12, n.size()), '0') + n +
                "\",\n      \"path\": \"/home/creator/Documents/Unity Projects/Avatars/Commissions/2026/Client " + n +
                "/Avatar Project " + n + "\",\n      \"name\": \"Avatar Project " + n +
                "\",\n      \"favorite\": false,\n      \"collectionId\": null,\n      \"tags\": [\n        \"avatar\",\n"
                "        \"quest\",\n        \"commission\"\n      ],\n      \"note\": \"Outfit swap and PhysBones tuning; "
                "waiting on textures from the client before the final upload (" + n +
                ").\",\n      \"addedAt\": \"2026-03-14T09:26:53+00:00\",\n      \"lastOpenedAt\": null,\n"
                "      \"editorId\": null,\n      \"editorArguments\": null\n    }";
        break;
      case Shape::SmallRecords:
        if (i) text += ',';
        text += "\n    {\n      \"id\": \"c" + n + "\",\n      \"name\": \"Set " + std::to_string(i % 1000) +
                "\",\n      \"color\": \"#aabbcc\"\n    }";
        break;
      case Shape::ShortStrings:
        if (i) text += ',';
        text += "\n    \"/p/" + n + '"';
        break;
      case Shape::EmptyStrings:
      case Shape::EmptyTags: text += i ? ",\"\"" : "\"\""; break;
      case Shape::ArrayEditors: text += i ? ",[\"\",\"\",\"\",\"\"]" : "[\"\",\"\",\"\",\"\"]"; break;
      case Shape::InboxArrays: text += i ? ",[]" : "[]"; break;
      case Shape::IgnoredNumbers: text += i ? ",0" : "0"; break;
    }
  }
  text += shape == Shape::EmptyTags || shape == Shape::InboxArrays ? "]}\n  ]\n}" : "\n  ]\n}";
  return text;
}

std::vector<double> command_run(const fs::path& home, const std::string& name) {
  ::setenv("QUENLOW_HOME", home.c_str(), 1);
  uint64_t idle = peak_reset();
  auto start = Clock::now();
  auto runtime = runtime_new(nullptr, {});
  std::mutex mutex;
  std::condition_variable done;
  bool answered = false, ok = false;
  std::size_t answer_size = 0;
  invoke_handler(runtime, name, "{}", [&](bool success, std::string json) {
    std::lock_guard lock(mutex);
    ok = success;
    answer_size = json.size();
    if (!success) std::fprintf(stderr, "%s: %s\n", name.c_str(), json.c_str());
    answered = true;
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return answered; });
  return {seconds_since(start), double(peak_now() - idle), double(peak_now()), ok ? 1.0 : 0.0, double(answer_size)};
}

std::vector<double> plain_read(const fs::path& file, bool parse) {
  uint64_t idle = peak_reset();
  auto start = Clock::now();
  int fd = ::open(file.c_str(), O_RDONLY);
  std::string bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
  if (::pread(fd, bytes.data(), bytes.size(), 0) < 0) std::perror("read");
  ::close(fd);
  bool ok = !parse || nlohmann::json::accept(bytes);
  return {seconds_since(start), double(peak_now() - idle), double(peak_now()), ok ? 1.0 : 0.0, double(bytes.size())};
}

void big_libraries(const std::string& only_shape) {
  const uint64_t size = 200ull * 1000 * 1000;
  std::printf("A %.0f MB library through the command dispatcher, against reading its bytes and checking them with\n"
              "nlohmann::json::accept (no tree built)\n", size / 1e6);
  std::printf("%-14s %-26s | %9s %10s | %14s %14s\n", "entries", "command", "seconds", "s / 100 MB", "above idle",
              "peak RSS");
  for (Shape shape : kShapes) {
    if (!only_shape.empty() && only_shape != shape_name(shape)) continue;
    fs::path home = run_root() / "big";
    fs::remove_all(home);
    fs::create_directories(home);
    {
      std::string text = big_library(size, shape);
      std::ofstream(home / "library.json", std::ios::binary) << text;
      std::ofstream(home / "library.previous.json", std::ios::binary) << text;
    }
    double file = static_cast<double>(fs::file_size(home / "library.json"));
    auto row = [&](const char* what, const std::vector<double>& f) {
      if (f.size() != 5) return;
      std::printf("%-14s %-26s | %9.2f %10.2f | %5.0f MB %5.2fx %5.0f MB %5.2fx%s\n", shape_name(shape), what, f[0],
                  f[0] / (file / 1e8), mb(f[1]), f[1] / file, mb(f[2]), f[2] / file, f[3] ? "" : "  (failed)");
    };
    fs::path figures = run_root() / "figures";
    row("read (reference)", in_child(figures, [&] { return plain_read(home / "library.json", false); }));
    row("read + accept (reference)", in_child(figures, [&] { return plain_read(home / "library.json", true); }));
    row("workspace_bootstrap", in_child(figures, [&] { return command_run(home, "workspace_bootstrap"); }));
    row("library_recovery_preview", in_child(figures, [&] { return command_run(home, "library_recovery_preview"); }));
    fs::remove_all(home);
  }
  fs::remove(run_root() / "figures");
  std::printf("goal: a few seconds per 100 MB and under 4x the file above idle; the preview reads two files of this size\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string only = argc > 1 ? argv[1] : "";
  // One command on an existing data directory, for a profiler.
  if (only == "run" && argc == 4) {
    auto f = command_run(argv[2], argv[3]);
    std::printf("%.2f s, peak %.0f MB above idle, answer %.0f bytes%s\n", f[0], mb(f[1]), f[4], f[3] ? "" : " (failed)");
    return 0;
  }
  if (only.empty() || only == "update") update_sizes();
  // "big" runs every shape; "big SHAPE" one of them.
  if (only.empty() || only == "big") big_libraries(argc > 2 ? argv[2] : "");
  std::error_code ignored;
  fs::remove_all(run_root(), ignored);
}
