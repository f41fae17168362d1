// Checkpoint and restore of a generated workspace (many small assets and a
// few large binaries), beside the archivers people would use instead, all in
// one run on the same tree from a warm page cache:
//   checkpoint at "fast"    vs  tar | zstd -1 -T<cores>   and   zip -1 -r (zlib level 1)
//   restore of our archive  vs  unzip of the same archive (followed by sync,
//                               since a restore flushes what it wrote)
//
//   checkpoint_bench [--mb 2048] [--files 100000] [--dir PARENT] [--workspace TREE] [--ours-only] [--no-restore]
//                    [--pairs N] [--keep ARCHIVE]
//   checkpoint_bench [--mb 2048] [--files 100000] --generate TREE
//
// --generate only writes the tree (to reuse while working on one side);
// --workspace saves and restores an existing tree (kept) instead of a
// generated one; --ours-only skips the reference tools; --no-restore stops
// after the checkpoint (to profile it alone); --pairs runs the checkpoint
// and tar | zstd N times, one after the other, and compares the medians
// (on a shared machine one pair can be off by a third); --keep copies our
// archive there (to compare the bytes of two builds). Run it under
// `taskset -c 0-N` to compare both sides on the same cores: the reference's
// zstd gets as many threads as this process may use.
#include <openssl/evp.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "core/ids.hpp"
#include "dispatch/operation_monitor.hpp"
#include "files/file_helpers.hpp"
#include "store/store.hpp"
#include "vault/archive_restore.hpp"
#include "vault/checkpoint_build.hpp"
#include "archive/deflate_pool.hpp"

namespace fs = std::filesystem;
using namespace quenlow;

using quenlow::bench::seconds_since;

namespace {

// Processor time used so far, all threads, by this process or (children)
// by the commands it ran and waited for.
double cpu_seconds(int who = RUSAGE_SELF) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double run_shell(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return seconds_since(start);
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

// Text-like Unity assets (YAML, .meta) compress well; textures and models
// are a mix of noise and structure.
std::string asset_text(std::mt19937_64& rng, std::size_t size) {
  static const char* words[] = {"m_Name: ", "guid: ", "fileID: ", "m_Component:\n", "  - component: {fileID: ",
                                "m_Layer: 0\n", "serializedVersion: 2\n", "m_LocalPosition: {x: ", "m_Enabled: 1\n"};
  std::string out;
  out.reserve(size + 64);
  while (out.size() < size) {
    out += words[rng() % 9];
    out += std::to_string(rng() % 100000000);
    out += '\n';
  }
  out.resize(size);
  return out;
}

std::string binary_blob(std::mt19937_64& rng, std::size_t size, bool noisy) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t word = rng();
    if (!noisy && (i / 4096) % 2 == 0) word &= 0x0F0F0F0F0F0F0F0Full;  // half the pages compressible
    std::memcpy(out.data() + i, &word, 8);
  }
  return out;
}

uint64_t workspace_generate(const fs::path& root, uint64_t total_bytes, std::size_t files) {
  std::mt19937_64 rng(42);
  fs::create_directories(root / "Assets");
  write_bytes(root / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  // A third of the bytes in many small assets, the rest in about 60 large binaries.
  const std::size_t large = 60;
  const uint64_t small_bytes = total_bytes / 3;
  const std::size_t small_files = files > large ? files - large - 1 : 1;
  uint64_t written = 0;
  for (std::size_t i = 0; i < small_files; ++i) {
    std::size_t size = static_cast<std::size_t>(small_bytes / small_files / 2 + rng() % (small_bytes / small_files + 1));
    fs::path path = root / "Assets" / ("Folder" + std::to_string(i / 500)) / ("Asset" + std::to_string(i) + (i % 2 ? ".asset" : ".meta"));
    std::string data = asset_text(rng, size);
    write_bytes(path, data);
    written += data.size();
  }
  const uint64_t each = (total_bytes - std::min(total_bytes, written)) / large;
  for (std::size_t i = 0; i < large; ++i) {
    std::string data = binary_blob(rng, static_cast<std::size_t>(each), i % 3 == 0);
    write_bytes(root / "Assets" / "Binaries" / ("Texture" + std::to_string(i) + ".png"), data);
    written += data.size();
  }
  return written;
}

// Processor time of the SHA-256 digests the checkpoint format asks for:
// every file's (in the manifest) and the whole archive's (in its record).
// Only the hashing is timed, on this thread, not the reading: a checkpoint
// hashes what it reads to compress anyway. The reference computes neither.
double digests_cpu_seconds(const fs::path& workspace, const fs::path& archive) {
  auto thread_cpu = [] {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  };
  std::vector<char> buffer(8u << 20);
  double spent = 0;
  auto hash = [&](const fs::path& path) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) std::exit(1);
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    EVP_DigestInit_ex(digest, sha256_digest_type(), nullptr);
    for (;;) {
      const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
      if (n == 0) break;
      const double start = thread_cpu();
      EVP_DigestUpdate(digest, buffer.data(), n);
      spent += thread_cpu() - start;
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(digest, out, &size);
    EVP_MD_CTX_free(digest);
    std::fclose(in);
  };
  for (const auto& item : fs::recursive_directory_iterator(workspace))
    if (item.is_regular_file()) hash(item.path());
  hash(archive);
  return spent;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t megabytes = 2048;
  std::size_t files = 100000;
  fs::path parent = fs::temp_directory_path();
  fs::path given;
  fs::path keep;
  bool references = true;
  bool restore = true;
  int pairs = 1;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--ours-only") {
      references = false;
      continue;
    }
    if (flag == "--no-restore") {
      restore = false;
      continue;
    }
    if (i + 1 >= argc) break;
    if (flag == "--mb") megabytes = std::stoull(argv[i + 1]);
    if (flag == "--files") files = std::stoull(argv[i + 1]);
    if (flag == "--dir") parent = argv[i + 1];
    if (flag == "--workspace") given = argv[i + 1];
    if (flag == "--keep") keep = argv[i + 1];
    if (flag == "--pairs") pairs = std::max(1, std::stoi(argv[i + 1]));
    if (flag == "--generate") {
      workspace_generate(argv[i + 1], megabytes << 20, files);
      return 0;
    }
    ++i;
  }
  // The generated tree and every output go with the process.
  const fs::path base = quenlow::bench::scratch_folder(parent, "quenlow-checkpoint-bench-");
  const fs::path workspace = given.empty() ? base / "Workspace" : given;
  uint64_t bytes = 0;
  if (given.empty()) {
    std::printf("generating %llu MB in %zu files under %s ...\n", static_cast<unsigned long long>(megabytes), files, base.c_str());
    bytes = workspace_generate(workspace, megabytes << 20, files);
  } else {
    files = 0;
    for (const auto& item : fs::recursive_directory_iterator(workspace))
      if (item.is_regular_file()) {
        bytes += item.file_size();
        ++files;
      }
  }

  auto store = store_open(base / "data").value();
  auto monitor = operation_monitor_new(store->path);
  const std::string id = id_generate();
  library_update(*store, [&](Library& library) -> Result<void> {
    ProjectRecord record;
    record.id = id;
    record.path = workspace.string();
    record.name = "Bench";
    record.addedAt = timestamp_now();
    library.projects.push_back(record);
    library.preferences.backupDirectory = (base / "Vault").string();
    library.preferences.backupCompression = "fast";
    return ok();
  }).value();

  // Warm the page cache for everyone, and flush what generating left dirty.
  run_shell("tar -cf /dev/null -C '" + workspace.string() + "' . && sync");

  struct Pair {
    double ours = 0, ours_cpu = 0, tar_zstd = 0, tar_zstd_cpu = 0;
  };
  std::vector<Pair> runs;
  Result<fs::path> archive = std::unexpected(error_new("bench", "not run"));
  for (int round = 0; round < pairs; ++round) {
    Pair pair;
    if (archive) fs::remove(*archive);
    auto op = operation_start(*monitor, store->path, "checkpoint", std::nullopt, "bench").value();
    auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds();
    archive = checkpoint_build(*store, id, "bench", *op, false);
    pair.ours = seconds_since(start);
    pair.ours_cpu = cpu_seconds() - cpu_start;
    if (!archive) {
      std::fprintf(stderr, "checkpoint failed: %s\n", archive.error().message.c_str());
      return 1;
    }
    run_shell("sync");
    if (references) {
      const double children = cpu_seconds(RUSAGE_CHILDREN);
      pair.tar_zstd = run_shell("tar -cf - -C '" + workspace.string() + "' . | zstd -1 -q -f -T" +
                                std::to_string(usable_cores()) + " -o '" + (base / "ref.tar.zst").string() + "' && sync");
      pair.tar_zstd_cpu = cpu_seconds(RUSAGE_CHILDREN) - children;
    }
    if (pairs > 1)
      std::printf("pair %d: ours %.2f s (processor %.1f s), tar | zstd %.2f s (processor %.1f s)\n", round + 1,
                  pair.ours, pair.ours_cpu, pair.tar_zstd, pair.tar_zstd_cpu);
    runs.push_back(pair);
  }
  auto median = [&](double Pair::*field) {
    std::vector<double> values;
    for (const Pair& pair : runs) values.push_back(pair.*field);
    std::ranges::sort(values);
    return values[values.size() / 2];
  };
  const double ours = median(&Pair::ours), ours_cpu = median(&Pair::ours_cpu);
  const double tar_zstd = median(&Pair::tar_zstd), tar_zstd_cpu = median(&Pair::tar_zstd_cpu);
  if (!keep.empty()) fs::copy_file(*archive, keep, fs::copy_options::overwrite_existing);
  if (!restore) {
    std::printf("checkpoint \"fast\" (ours)      %7.2f s   (processor time %.1f s)\n", ours, ours_cpu);
    return 0;
  }
  double zip1 = 0;
  if (references) {
    zip1 = run_shell("cd '" + workspace.string() + "' && zip -1 -r -q '" + (base / "ref.zip").string() + "' . && sync");
  }

  auto restore_op = operation_start(*monitor, store->path, "restore", std::nullopt, "bench").value();
  auto none = [](Store&, const fs::path&) -> Result<std::optional<std::string>> { return std::optional<std::string>{}; };
  auto start = std::chrono::steady_clock::now();
  auto restored = archive_restore_run(*store, *archive, (base / "Restored").string(), *restore_op, none);
  double ours_restore = seconds_since(start);
  if (!restored) {
    std::fprintf(stderr, "restore failed: %s\n", restored.error().message.c_str());
    return 1;
  }
  run_shell("sync");
  double unzip_plain = 0, unzip_sync = 0;
  if (references) {
    unzip_plain = run_shell("unzip -q '" + archive->string() + "' -d '" + (base / "Unzipped").string() + "'");
    unzip_sync = unzip_plain + run_shell("sync");
  }

  auto size_mb = [](const fs::path& path) { return static_cast<double>(fs::file_size(path)) / 1048576.0; };
  std::printf("\nworkspace: %.0f MB in %zu files; cores: %u, of which this process may use %u\n",
              static_cast<double>(bytes) / 1048576.0, files, std::thread::hardware_concurrency(), usable_cores());
  std::printf("checkpoint \"fast\" (ours)      %7.2f s   %8.1f MB   (processor time %.1f s)\n", ours, size_mb(*archive),
              ours_cpu);
  if (references) {
    std::printf("tar | zstd -1 -T%-2u            %7.2f s   %8.1f MB   (processor time %.1f s)\n", usable_cores(), tar_zstd,
                size_mb(base / "ref.tar.zst"), tar_zstd_cpu);
    std::printf("zip -1 -r                     %7.2f s   %8.1f MB\n", zip1, size_mb(base / "ref.zip"));
    std::printf("ours / tar+zstd: wall %.2f, processor time %.2f;  size ours / zip -1: %.3f\n", ours / tar_zstd,
                ours_cpu / tar_zstd_cpu, size_mb(*archive) / size_mb(base / "ref.zip"));
    const double digests = digests_cpu_seconds(workspace, *archive);
    std::printf("of ours, the SHA-256 digests the format requires: about %.1f s; without them, processor time %.2f\n",
                digests, (ours_cpu - digests) / tar_zstd_cpu);
  }
  std::printf("restore (ours)                %7.2f s\n", ours_restore);
  if (references)
    std::printf("unzip, then sync              %7.2f s   (unzip alone %.2f s)   ours/unzip = %.2f\n", unzip_sync,
                unzip_plain, ours_restore / unzip_sync);
  return 0;
}
