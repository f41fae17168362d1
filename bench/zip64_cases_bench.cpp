// Archives past 4 GiB, end to end: each case is saved (or zipped by another
// tool), inspected and restored, and the restored files are compared byte
// for byte with the originals. Too large and slow for the test suite; run it
// by hand with room on the disk (about 12 GB at the peak, under --dir):
//
//   zip64_cases_bench [--dir PARENT] [--case NAME] [--compression none|fast|balanced|small]
//
//   sparse        one 4.4 GB sparse file (an archive of about 580 MB)
//   random        two 2.3 GB files of random bytes (an archive past 4 GiB)
//   foreign       one 3 GiB entry zipped by Info-ZIP's zip
//   edge-sparse   a sparse file of 4,294,967,295 bytes (0xFFFFFFFF, the
//                 value that means "see the ZIP64 field")
//   edge-random   a file of 4,294,900,000 random bytes, whose compressed
//                 size at worst passes 0xFFFFFFFF (about 13 GB at the peak)
//
// Every case runs at "fast" unless --compression says otherwise.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "dispatch/operation_monitor.hpp"
#include "store/store.hpp"
#include "archive/archive_inspect.hpp"
#include "vault/archive_restore.hpp"
#include "vault/checkpoint_build.hpp"

namespace fs = std::filesystem;
using namespace quenlow;

using quenlow::bench::seconds_since;

namespace {

// Builds large workspaces, turns each into an archive, restores it and checks the result against
// the files it came from. main prepares one Bench, whose store, monitor and scratch folder all
// cases share, and runs the cases one after another. A case registers its workspace, takes a
// checkpoint and hands the archive to restore_and_compare; the foreign case skips the first two
// and zips the folder itself. A failed check ends the process with status 1, so later steps can
// rely on the earlier ones.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  std::exit(1);
}

// Hashes in pieces of 1 MiB, so a file of several gigabytes never has to fit in memory.
std::string sha256_of(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("open " + path.string());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<unsigned char> buffer(1 << 20);
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) EVP_DigestUpdate(ctx, buffer.data(), n);
  ::close(fd);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx, out, &size);
  EVP_MD_CTX_free(ctx);
  return hex_lower(out, size);
}

// The same seed gives the same bytes on every run, and random bytes hardly compress, so the
// archive stays about as large as its input.
void random_file(const fs::path& path, uint64_t size, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::vector<uint64_t> block(1 << 17);
  for (uint64_t done = 0; done < size;) {
    for (auto& word : block) word = rng();
    // A block holds 131,072 words, or 1,048,576 bytes, and the last piece is cut to what is left:
    // 4,294,900,000 bytes take 4,095 full blocks and one piece of 981,280.
    std::size_t piece = static_cast<std::size_t>(std::min<uint64_t>(size - done, block.size() * 8));
    if (std::fwrite(block.data(), 1, piece, out) != piece) die("write " + path.string());
    done += piece;
  }
  std::fclose(out);
}

// The state the cases share. main sets compression, base, store and monitor before the first case,
// and the methods use them without checking.
struct Bench {
  fs::path base;
  std::shared_ptr<Store> store;
  std::shared_ptr<OperationMonitor> monitor;
  std::string compression = "fast";

  // Registers the workspace under a new id and writes the backup folder and compression into the
  // library's preferences. checkpoint passes no compression of its own, so the choice from the
  // command line has to be stored here first.
  std::string workspace_add(const fs::path& workspace) {
    const std::string id = id_generate();
    library_update(*store, [&](Library& library) -> Result<void> {
      ProjectRecord record;
      record.id = id;
      record.path = workspace.string();
      record.name = "Zip64";
      record.addedAt = timestamp_now();
      library.projects.push_back(record);
      library.preferences.backupDirectory = (base / "Vault").string();
      library.preferences.backupCompression = compression;
      return ok();
    }).value();
    return id;
  }

  // Inspects and restores `archive`, then compares `files` (relative path
  // to original) with what came out, and the inspection's total with the
  // bytes restored.
  void restore_and_compare(const fs::path& archive, const std::vector<std::pair<std::string, fs::path>>& files,
                           const std::string& name) {
    auto inspected = archive_inspection_build(archive);
    if (!inspected) die(name + ": inspect: " + inspected.error().message);
    auto op = operation_start(*monitor, store->path, "restore", std::nullopt, "bench").value();
    // A callback that succeeds with an empty optional.
    auto none = [](Store&, const fs::path&) -> Result<std::optional<std::string>> { return std::optional<std::string>{}; };
    auto start = std::chrono::steady_clock::now();
    auto restored = archive_restore_run(*store, archive, (base / ("Restored-" + name)).string(), *op, none);
    if (!restored) die(name + ": restore: " + restored.error().message);
    std::printf("  restore: %.1f s\n", seconds_since(start));
    uint64_t restored_bytes = 0;
    for (const auto& item : fs::recursive_directory_iterator(*restored))
      if (item.is_regular_file()) restored_bytes += item.file_size();
    std::printf("  inspect: %llu entries, %llu bytes; restored %llu bytes; archive %llu bytes\n",
                static_cast<unsigned long long>(inspected->fileCount), static_cast<unsigned long long>(inspected->bytes),
                static_cast<unsigned long long>(restored_bytes),
                static_cast<unsigned long long>(inspected->compressedBytes));
    // This catches sizes cut to 32 bits: 4,613,734,400 bytes would be reported as 318,767,104,
    // while the sum over the restored files would still be the full count.
    if (inspected->bytes != restored_bytes) die(name + ": inspect reports another byte count than was restored");
    for (const auto& [relative, original] : files) {
      // Sizes are compared first, so files of different length fail without gigabytes being
      // hashed.
      if (fs::file_size(*restored / relative) != fs::file_size(original) ||
          sha256_of(*restored / relative) != sha256_of(original))
        die(name + ": " + relative + " differs after the restore");
      std::printf("  %s: restored byte for byte (%llu bytes)\n", relative.c_str(),
                  static_cast<unsigned long long>(fs::file_size(original)));
    }
    // Frees the space before the next case, which keeps the peak on the disk down.
    fs::remove_all(*restored);
  }

  // Saves the registered workspace `id` and returns the archive's path; the caller removes the
  // archive. The progress counters are read after the build and only printed, not checked.
  fs::path checkpoint(const std::string& id, const std::string& name) {
    auto op = operation_start(*monitor, store->path, "checkpoint", std::nullopt, "bench").value();
    auto start = std::chrono::steady_clock::now();
    auto archive = checkpoint_build(*store, id, name, *op, false);
    if (!archive) die(name + ": checkpoint: " + archive.error().message);
    auto record = operation_snapshot(*op).value();
    std::printf("  checkpoint: %.1f s, %llu bytes; progress %llu of %llu bytes\n", seconds_since(start),
                static_cast<unsigned long long>(fs::file_size(*archive)), static_cast<unsigned long long>(record.bytes),
                static_cast<unsigned long long>(record.total));
    return *archive;
  }

  // Makes the smallest project the cases need: an Assets folder for the big files and a version
  // file naming the editor.
  fs::path unity_workspace(const std::string& name) {
    fs::path workspace = base / name;
    fs::create_directories(workspace / "Assets");
    fs::create_directories(workspace / "ProjectSettings");
    std::FILE* version = std::fopen((workspace / "ProjectSettings" / "ProjectVersion.txt").c_str(), "wb");
    std::fputs("m_EditorVersion: 2022.3.22f1\n", version);
    std::fclose(version);
    return workspace;
  }
};

}  // namespace

int main(int argc, char** argv) {
  fs::path parent = fs::temp_directory_path();
  std::string only;
  // Arguments are read as pairs of flag and value, so a last flag without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--dir") parent = argv[i + 1];
    if (flag == "--case") only = argv[i + 1];
  }
  Bench bench;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--compression") bench.compression = argv[i + 1];
  // The scratch folder needs the final --dir, the store lies inside that folder, and the monitor
  // takes its path from the store, so this order matters.
  bench.base = quenlow::bench::scratch_folder(parent, "quenlow-zip64-bench-");
  bench.store = store_open(bench.base / "data").value();
  bench.monitor = operation_monitor_new(bench.store->path);

  if (only.empty() || only == "sparse") {
    std::printf("sparse: one 4.4 GB sparse file\n");
    fs::path workspace = bench.unity_workspace("Sparse");
    const fs::path big = workspace / "Assets" / "big.bin";
    std::FILE* out = std::fopen(big.c_str(), "wb");
    std::fputs("a little data in front of the hole", out);
    std::fclose(out);
    // Growing the file adds a hole that reads as zeros, so 4,613,734,400 bytes, past the
    // 4,294,967,296 of 4 GiB, need hardly any disk space where the file system supports holes.
    fs::resize_file(big, uint64_t{4400} << 20);
    fs::path archive = bench.checkpoint(bench.workspace_add(workspace), "sparse");
    bench.restore_and_compare(archive, {{"Assets/big.bin", big}}, "sparse");
    fs::remove_all(workspace);
    fs::remove(archive);
  }
  if (only.empty() || only == "random") {
    std::printf("random: two 2.3 GB files of random bytes\n");
    fs::path workspace = bench.unity_workspace("Random");
    const fs::path a = workspace / "Assets" / "a.bin", b = workspace / "Assets" / "b.bin";
    // Each file has 2,411,724,800 bytes and fits a 32-bit size, but together they make
    // 4,823,449,600, so it is the archive that passes 4 GiB. Different seeds make the contents
    // differ, so a mix-up of the two entries would show.
    random_file(a, uint64_t{2300} << 20, 1);
    random_file(b, uint64_t{2300} << 20, 2);
    fs::path archive = bench.checkpoint(bench.workspace_add(workspace), "random");
    bench.restore_and_compare(archive, {{"Assets/a.bin", a}, {"Assets/b.bin", b}}, "random");
    fs::remove_all(workspace);
    fs::remove(archive);
  }
  if (only.empty() || only == "foreign") {
    std::printf("foreign: one 3 GiB entry zipped by Info-ZIP's zip\n");
    fs::path workspace = bench.unity_workspace("Foreign");
    const fs::path big = workspace / "Assets" / "big.bin";
    random_file(big, uint64_t{64} << 20, 3);
    // 64 MiB of random data followed by a hole up to 3,221,225,472 bytes: more than a signed
    // 32-bit number holds, yet below 4 GiB.
    fs::resize_file(big, uint64_t{3} << 30);
    const fs::path archive = bench.base / "foreign.zip";
    // Changing into the workspace first makes the entry names relative, such as Assets/big.bin,
    // which is the name the comparison looks up. The archive lies outside the zipped folders, so
    // it cannot take itself in.
    const std::string command = "cd '" + workspace.string() + "' && zip -q -1 -r '" + archive.string() + "' Assets ProjectSettings";
    if (std::system(command.c_str()) != 0) die("zip");
    bench.restore_and_compare(archive, {{"Assets/big.bin", big}}, "foreign");
    fs::remove_all(workspace);
    fs::remove(archive);
  }
  // Just under 4 GiB: sizes that must be marked for ZIP64 before they are
  // compressed, or the entry cannot be finished.
  if (only.empty() || only == "edge-sparse") {
    std::printf("edge-sparse: a sparse file of 4,294,967,295 bytes (%s)\n", bench.compression.c_str());
    fs::path workspace = bench.unity_workspace("EdgeSparse");
    const fs::path big = workspace / "Assets" / "edge.bin";
    std::FILE* out = std::fopen(big.c_str(), "wb");
    std::fclose(out);
    // The whole file is a hole and compresses to very little, so only its original size reaches
    // the limit.
    fs::resize_file(big, 4294967295ull);
    fs::path archive = bench.checkpoint(bench.workspace_add(workspace), "edge-sparse");
    bench.restore_and_compare(archive, {{"Assets/edge.bin", big}}, "edge-sparse");
    fs::remove_all(workspace);
    fs::remove(archive);
  }
  if (only.empty() || only == "edge-random") {
    std::printf("edge-random: a file of 4,294,900,000 random bytes (%s)\n", bench.compression.c_str());
    fs::path workspace = bench.unity_workspace("EdgeRandom");
    const fs::path big = workspace / "Assets" / "edge.bin";
    // The size is 67,295 bytes below 0xFFFFFFFF. Deflate's stored blocks cost 5 bytes for up to
    // 65,535 bytes of data, so 65,536 blocks add 327,680 bytes and give 4,295,227,680, past the
    // limit although the original size is under it.
    random_file(big, 4294900000ull, 4);
    fs::path archive = bench.checkpoint(bench.workspace_add(workspace), "edge-random");
    bench.restore_and_compare(archive, {{"Assets/edge.bin", big}}, "edge-random");
    fs::remove_all(workspace);
    fs::remove(archive);
  }
  std::printf("every case restored byte for byte\n");
  return 0;
}
