// A journaled transaction that replaces many files of one workspace, against
// a plain loop of rename(2) over the same files on the same disk.
//
//   transaction_bench [files = 5000] [total MB = 500] [folder = system temp]
//
// The staged data is flushed before anything is timed, so all figures
// measure renames, not writeback. Ours covers prepare (existence checks) and
// the commit (link checks, moves aside, moves in, folder flushes, journal
// writes and the closing library record); the plain loop renames the saved
// files back over the targets. For context it also prints a rename loop to
// free names and the removal of the finished transaction folder.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "dispatch/operation_monitor.hpp"
#include "packages/library_package_apply_record.hpp"
#include "store/store.hpp"
#include "transactions/transaction.hpp"
#include "transactions/workspace_lock.hpp"

using namespace quenlow;
namespace fs = std::filesystem;

using quenlow::bench::seconds_since;

namespace {

bool file_fill(const fs::path& path, std::size_t size, std::uint64_t seed) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  std::vector<std::uint64_t> block(std::max<std::size_t>(1, size / 8 + 1), seed);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = seed * 0x9E3779B97F4A7C15ull + i;
  bool ok = std::fwrite(block.data(), 1, size, out) == size;
  return std::fclose(out) == 0 && ok;
}

std::string relative_of(int index) {
  char name[64];
  std::snprintf(name, sizeof name, "Assets/Bench/d%02d/f%05d.bin", index % 50, index);
  return name;
}

int fail(const AppError& error) {
  std::fprintf(stderr, "%s: %s\n", error.code.c_str(), error.message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 5000;
  const double total_mb = argc > 2 ? std::atof(argv[2]) : 500;
  const fs::path base = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
  const std::size_t size = static_cast<std::size_t>(total_mb * 1e6 / std::max(1, files));
  std::string pattern = (base / "quenlow-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  const fs::path ws = root / "ws", data = root / "data";
  std::printf("%d files of %zu bytes (%.0f MB) in %s\n", files, size, size * double(files) / 1e6, root.c_str());

  auto store = store_open(data);
  if (!store) return fail(store.error());
  auto monitor = operation_monitor_new(data);
  auto operation = operation_start(*monitor, data, "packages", "bench", "Apply package basket");
  if (!operation) return fail(operation.error());

  std::vector<std::string> paths;
  for (int i = 0; i < files; ++i) {
    paths.push_back(relative_of(i));
    fs::create_directories((ws / paths.back()).parent_path());
    if (!file_fill(ws / paths.back(), size, i)) return 1;
  }
  auto lock = workspace_lock_acquire(ws);
  if (!lock) return fail(lock.error());
  auto transaction = transaction_begin(ws);
  if (!transaction) return fail(transaction.error());
  for (int i = 0; i < files; ++i) {
    auto staged = transaction_staged_path(*transaction, paths[i]);
    if (!staged || !file_fill(*staged, size, i + files)) return 1;
  }
  ::sync();

  ProjectRecord record;
  record.id = "bench";
  record.name = "Bench";
  auto started = std::chrono::steady_clock::now();
  auto prepared = transaction_prepare(*transaction, paths);
  if (!prepared) return fail(prepared.error());
  auto committed = transaction_commit_packages(*transaction, **operation, **store, "bench", {}, record);
  if (!committed) return fail(committed.error());
  const double ours = seconds_since(started);
  ::sync();

  // The reference: one rename per file over the committed file, as a
  // naive apply would do; the old data is freed on the spot.
  started = std::chrono::steady_clock::now();
  for (const std::string& relative : paths)
    if (std::rename((transaction->folder / "before" / relative).c_str(), (ws / relative).c_str()) != 0) return 1;
  const double plain = seconds_since(started);
  ::sync();

  // For context: one rename per file to a free name, nothing freed.
  started = std::chrono::steady_clock::now();
  for (const std::string& relative : paths)
    if (std::rename((ws / relative).c_str(), (transaction->folder / "before" / relative).c_str()) != 0) return 1;
  const double free_names = seconds_since(started);
  ::sync();

  // Our commit frees nothing; the saved files go with the folder afterwards.
  started = std::chrono::steady_clock::now();
  transaction_finish(*transaction, **operation, committed);
  const double cleanup = seconds_since(started);

  std::printf("transaction (prepare + commit):         %.3f s\n", ours);
  std::printf("plain rename loop (over the files):     %.3f s\n", plain);
  std::printf("ratio: %.2fx\n", ours / plain);
  std::printf("context: rename loop to free names:     %.3f s (ratio %.2fx)\n", free_names, ours / free_names);
  std::printf("context: clean-up of the saved files:   %.3f s (after the commit, outside it)\n", cleanup);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
