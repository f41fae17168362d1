// dispatch_list over 1,005 history records, one in ten left "running": the
// first call, which restores the history (the 1,000 newest listed, every
// interrupted record and every file not in the normal form rewritten, the
// rewrites flushed together), and the calls after it. Two histories: files
// as the monitor saves them, and files all in another form (every listed
// file rewritten). Reference, measured in the same run on the same files:
// one file_write_atomic per listed or interrupted record, each flushing its
// file and the folder, as a restore that saves every record on its own does.
//
//   dispatch_bench [folder]   (default: a new folder under the temp folder)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/ids.hpp"
#include "dispatch/dispatch_commands.hpp"
#include "dispatch/operation_history.hpp"
#include "files/file_helpers.hpp"

using namespace quenlow;
namespace fs = std::filesystem;
using bench_clock = std::chrono::steady_clock;

namespace {

double ms_since(bench_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(bench_clock::now() - start).count();
}

std::string read_all(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  std::string bytes;
  if (!file) return bytes;
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, n);
  std::fclose(file);
  return bytes;
}

// 1,005 records; `compact` writes them in the IPC form instead of the normal one.
bool history_fill(const fs::path& data, bool compact) {
  for (int i = 0; i < 1005; ++i) {
    Operation op;
    op.id = id_generate();
    op.kind = i % 3 == 0 ? "packages" : "copy";
    op.projectId = "workspace-" + std::to_string(i % 40);
    op.title = "Copy a workspace";
    op.status = i % 10 == 0 ? "running" : "completed";
    op.phase = "done";
    op.completed = op.total = 120;
    op.bytes = 1 << 20;
    op.message = "Copied 120 files";
    op.startedAt = "2027-01-15T10:" + std::to_string(10 + i / 60 % 50) + ":" + std::to_string(10 + i % 50) + "." +
                   std::to_string(100 + i) + "+00:00";
    op.finishedAt = op.startedAt;
    op.resultPath = "/home/creator/Unity/Workspace " + std::to_string(i);
    auto saved = compact ? file_write_atomic(data / "dispatch" / (op.id + ".json"), operation_record_write(op))
                         : operation_history_save(data, op);
    if (!saved) {
      std::fprintf(stderr, "%s\n", saved.error().message.c_str());
      return false;
    }
  }
  return true;
}

int run(const fs::path& base, bool compact) {
  std::string pattern = (base / "quenlow-dispatch-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path data = pattern;
  if (!history_fill(data, compact)) return 1;

  auto monitor = operation_monitor_new(data);
  auto t0 = bench_clock::now();
  auto first = dispatch_list(*monitor);
  double first_ms = ms_since(t0);
  if (!first) {
    std::fprintf(stderr, "%s\n", first.error().message.c_str());
    return 1;
  }

  std::vector<double> later;
  std::size_t bytes = 0;
  for (int i = 0; i < 50; ++i) {
    auto s = bench_clock::now();
    auto text = dispatch_list(*monitor);
    later.push_back(ms_since(s));
    bytes = text ? text->size() : 0;
  }
  std::sort(later.begin(), later.end());
  std::vector<double> listing;
  for (int i = 0; i < 50; ++i) {
    auto s = bench_clock::now();
    auto records = operation_list(*monitor);
    listing.push_back(ms_since(s));
  }
  std::sort(listing.begin(), listing.end());

  // Reference: read, parse and write again with its own flushes every record
  // a restore saves: the listed ones and the interrupted ones.
  auto records = operation_list(*monitor);
  std::set<std::string> listed;
  for (const Operation& op : *records) listed.insert(op.id);
  std::size_t rewritten = 0;
  auto r0 = bench_clock::now();
  for (const fs::directory_entry& item : fs::directory_iterator(data / "dispatch")) {
    auto record = operation_record_read(read_all(item.path()));
    if (!record) continue;
    if (!listed.count(record->id) && record->status != "interrupted") continue;
    if (auto saved = file_write_atomic(item.path(), operation_record_write_pretty(*record)); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().message.c_str());
      return 1;
    }
    ++rewritten;
  }
  double reference_ms = ms_since(r0);

  std::printf("dispatch_list, 1005 history records %s, %zu listed, in %s\n",
              compact ? "all in another form" : "as the monitor saves them", records->size(), data.c_str());
  std::printf("  first call (restore, rewrites flushed together): %.1f ms\n", first_ms);
  std::printf("  reference: %zu rewrites, each flushed on its own:  %.1f ms\n", rewritten, reference_ms);
  std::printf("  later calls: median %.3f ms, max %.3f ms (%zu bytes of JSON)\n", later[later.size() / 2], later.back(),
              bytes);
  std::printf("  of which operation_list: median %.3f ms\n", listing[listing.size() / 2]);
  std::error_code ec;
  fs::remove_all(data, ec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  for (bool compact : {false, true})
    if (int code = run(base, compact)) return code;
  return 0;
}
