// Fetch and stage of 10 package archives from the loopback server and then
// from the package cache, next to `curl` (download) and `unzip` (extract) of
// the same archives, all in one run.
//
//   package_fetch_bench [--mb 500] [--packages 10] [--dir PARENT]
#include <minizip/zip.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "core/ids.hpp"
#include "dispatch/operation_monitor.hpp"
#include "packages/package_fetch.hpp"
#include "store/store.hpp"
#include "support/http_server.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that curl and
// unzip get the same environment as the bench.
extern char** environ;

using namespace quenlow;
namespace fs = std::filesystem;

using quenlow::bench::seconds_since;

namespace {

// Starts a program without a shell and waits for it. The result is true just for a normal exit
// with status 0; a program ended by a signal counts as failed.
bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  // By reference, because argv keeps pointers into these strings; a loop copy would be gone before
  // the spawn. The closing null marks the end of the list.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A package archive of about `bytes` bytes in files of 1 MiB: mostly random
// data with some text, so the archive is about as large as its contents.
std::string package_write(const fs::path& path, const std::string& id, uint64_t bytes, std::mt19937_64& random) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  std::string json = "{\"name\":\"" + id + "\",\"version\":\"1.0.0\",\"displayName\":\"" + id + "\"}";
  auto add = [&](const std::string& name, const std::string& data) {
    zip_fileinfo info{};
    // Deflate at level 1, the fastest, with zip64 turned on for the entry (the last argument).
    zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1, 1);
    zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size()));
    zipCloseFileInZip(zip);
  };
  add(id + "/package.json", json);
  std::string data(1 << 20, '\0');
  // Whole files of 1 MiB are written until the wanted size is reached, so it is rounded up:
  // 50,000,000 bytes become 48 files.
  for (uint64_t written = 0, n = 0; written < bytes; written += data.size(), ++n) {
    // The first 15/16 of the buffer, 983,040 bytes, is filled with 8-byte random values. That
    // length divides by 8, so the last copy ends exactly at the border with the text.
    for (std::size_t i = 0; i < data.size() / 16 * 15; i += 8) {
      uint64_t value = random();
      std::memcpy(data.data() + i, &value, 8);
    }
    // The line has 19 characters with its newline, so i % 19 repeats it without reaching the
    // closing null.
    for (std::size_t i = data.size() / 16 * 15; i < data.size(); ++i) data[i] = "using UnityEngine;\n"[i % 19];
    add(id + "/Runtime/File" + std::to_string(n) + ".bin", data);
  }
  zipClose(zip, nullptr);
  return id;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t total_mb = 500;
  int packages = 10;
  fs::path parent = fs::temp_directory_path();
  // Flags are read in pairs with their value. A last flag without a value is ignored, and an
  // unknown flag is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--mb") total_mb = std::stoull(argv[i + 1]);
    if (flag == "--packages") packages = std::stoi(argv[i + 1]);
    if (flag == "--dir") parent = argv[i + 1];
  }
  // A generated id in the name keeps runs under the same parent apart.
  const fs::path root = parent / ("package-fetch-bench-" + id_generate());
  fs::create_directories(root / "archives");
  // A fixed seed, so the same options give the same archive contents in each run.
  std::mt19937_64 random(7);
  test::HttpTestServer server;
  std::vector<Candidate> candidates;
  uint64_t archive_bytes = 0;
  for (int i = 0; i < packages; ++i) {
    std::string id = "com.bench.p" + std::to_string(i);
    fs::path archive = root / "archives" / (id + ".zip");
    // The total is in units of 10^6 bytes and shared evenly: 500 MB over 10 packages is 50,000,000
    // bytes each.
    package_write(archive, id, total_mb * 1000 * 1000 / packages, random);
    std::string bytes;
    {
      FILE* file = std::fopen(archive.c_str(), "rb");
      bytes.resize(fs::file_size(archive));
      std::fread(bytes.data(), 1, bytes.size(), file);
      std::fclose(file);
    }
    // Counted before bytes is moved into the response, after which its size can't be relied on.
    archive_bytes += bytes.size();
    test::HttpTestResponse response;
    response.body = std::move(bytes);
    server.route("/" + id + ".zip", std::move(response));
    Candidate candidate;
    candidate.manifest.name = id;
    candidate.manifest.version = "1.0.0";
    candidate.manifest.displayName = id;
    candidate.manifest.url = server.url("/" + id + ".zip");
    candidates.push_back(std::move(candidate));
  }
  auto store = store_open(root / "data");
  if (!store) return std::printf("store: %s\n", store.error().message.c_str()), 1;
  auto monitor = operation_monitor_new((*store)->path);
  HttpOptions http;
  // Each lookup through this hook finds nothing, so variables of the calling shell don't reach the
  // fetch this way. The curl run gets --noproxy for the same even footing.
  http.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };

  // Fetches and stages the candidates one after another into a folder named by the label. The
  // operation is started before the clock and finished after it, so its bookkeeping stays out of
  // the figure. A failure is printed and returns 0.0.
  auto fetch_all = [&](const std::string& label) -> double {
    auto operation = operation_start(*monitor, (*store)->path, "packages", std::nullopt, "bench");
    if (!operation) return std::printf("operation: %s\n", operation.error().message.c_str()), 0.0;
    auto start = std::chrono::steady_clock::now();
    for (const Candidate& candidate : candidates) {
      auto done = package_fetch_stage(**store, candidate, root / label / candidate.manifest.name, **operation, http);
      if (!done) return std::printf("fetch %s: %s\n", candidate.manifest.name.c_str(), done.error().message.c_str()), 0.0;
    }
    double took = seconds_since(start);
    operation_finish(**operation, OperationOutcome(std::nullopt));
    return took;
  };
  // Downloads one archive per curl process, so process start-up is in the time. It has to run
  // before unzip_all, which reads the archives from the folder filled here.
  auto curl_all = [&]() -> double {
    fs::create_directories(root / "curl");
    auto start = std::chrono::steady_clock::now();
    for (const Candidate& candidate : candidates)
      if (!run({"curl", "-s", "--noproxy", "*", "-o", (root / "curl" / (candidate.manifest.name + ".zip")).string(),
                *candidate.manifest.url}))
        return 0.0;
    return seconds_since(start);
  };
  // Target folders are made before the clock starts. The label gives each round a fresh folder, so
  // the second one doesn't overwrite files of the first.
  auto unzip_all = [&](const std::string& label) -> double {
    for (const Candidate& candidate : candidates) fs::create_directories(root / label / candidate.manifest.name);
    auto start = std::chrono::steady_clock::now();
    for (const Candidate& candidate : candidates)
      if (!run({"unzip", "-q", "-o", (root / "curl" / (candidate.manifest.name + ".zip")).string(), "-d",
                (root / label / candidate.manifest.name).string()}))
        return 0.0;
    return seconds_since(start);
  };

  // The order matters: this first pass meets a new store and goes to the server, while the later
  // "cached" pass asks the same store for the same packages.
  double loopback = fetch_all("loopback");
  double curl = curl_all();
  double unzip_first = unzip_all("unzip-a");
  double cached = fetch_all("cached");
  double unzip_second = unzip_all("unzip-b");
  // unzip is timed before and after the cached pass and the better run counts, which makes the
  // target harder for the cached fetch to meet.
  double unzip = std::min(unzip_first, unzip_second);
  const double mb = archive_bytes / 1e6;
  std::printf("%d packages, %.1f MB of archives\n", packages, mb);
  std::printf("  loopback fetch+stage (ours):      %6.2f s  %7.1f MB/s\n", loopback, mb / loopback);
  std::printf("  curl download alone:              %6.2f s  %7.1f MB/s\n", curl, mb / curl);
  // The two tools ran separately, so their times are added: 0.4 s for curl and 2.1 s for unzip are
  // shown as 2.5 s.
  std::printf("  curl + unzip:                     %6.2f s  %7.1f MB/s\n", curl + unzip, mb / (curl + unzip));
  std::printf("  cached fetch+stage (ours):        %6.2f s  %7.1f MB/s\n", cached, mb / cached);
  std::printf("  unzip alone:                      %6.2f s  %7.1f MB/s\n", unzip, mb / unzip);
  std::printf("  cached / unzip time:              %6.2f x  (target <= 1.5 x)\n", cached / unzip);
  fs::remove_all(root);
  return 0;
}
