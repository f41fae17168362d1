// dispatch_list over 1,000 history records: the first call, which restores
// (and rewrites) the history, and the calls after it.
//
//   dispatch_bench [folder]   (default: a new folder under the temp folder)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ids.hpp"
#include "dispatch/dispatch_commands.hpp"
#include "dispatch/operation_history.hpp"

using namespace quenlow;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  std::string pattern = (base / "quenlow-dispatch-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path data = pattern;

  for (int i = 0; i < 1000; ++i) {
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
    op.startedAt = "2027-01-15T08:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 50) + ".5+00:00";
    op.finishedAt = op.startedAt;
    op.resultPath = "/home/creator/Unity/Workspace " + std::to_string(i);
    auto saved = operation_history_save(data, op);
    if (!saved) {
      std::fprintf(stderr, "%s\n", saved.error().message.c_str());
      return 1;
    }
  }

  using clock = std::chrono::steady_clock;
  auto monitor = operation_monitor_new(data);
  auto t0 = clock::now();
  auto first = dispatch_list(*monitor);
  auto t1 = clock::now();
  if (!first) {
    std::fprintf(stderr, "%s\n", first.error().message.c_str());
    return 1;
  }

  std::vector<double> later;
  std::size_t bytes = 0;
  for (int i = 0; i < 50; ++i) {
    auto s = clock::now();
    auto text = dispatch_list(*monitor);
    later.push_back(std::chrono::duration<double, std::milli>(clock::now() - s).count());
    bytes = text ? text->size() : 0;
  }
  std::sort(later.begin(), later.end());
  std::vector<double> listing;
  for (int i = 0; i < 50; ++i) {
    auto s = clock::now();
    auto records = operation_list(*monitor);
    listing.push_back(std::chrono::duration<double, std::milli>(clock::now() - s).count());
  }
  std::sort(listing.begin(), listing.end());
  std::printf("dispatch_list, 1000 records in %s\n", data.c_str());
  std::printf("  first call (restore + rewrite): %.1f ms\n", std::chrono::duration<double, std::milli>(t1 - t0).count());
  std::printf("  later calls: median %.3f ms, max %.3f ms (%zu bytes of JSON)\n", later[later.size() / 2], later.back(),
              bytes);
  std::printf("  of which operation_list: median %.3f ms\n", listing[listing.size() / 2]);
  std::error_code ec;
  fs::remove_all(data, ec);
  return 0;
}
