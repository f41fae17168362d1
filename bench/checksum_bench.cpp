// file_checksum_compute against sha256sum on one generated 1 GiB file.
// Both read the same file from a warm page cache; each is timed three times
// and the best run counts.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files/file_helpers.hpp"

namespace {

// Fills a temporary file with pseudo-random words, hashes it in this process and through a
// sha256sum child, and prints both speeds. The command runs once untimed before either side is
// measured. The digests left by the last run of each side are then compared, and a mismatch makes
// the program exit with 1.
constexpr std::size_t kFileSize = std::size_t{1} << 30;

bool file_generate(const std::string& path) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  // One block is 1 MiB, or 131,072 words. The file size is a multiple of it, so 1,024 writes end
  // exactly at kFileSize.
  std::vector<std::uint64_t> block((std::size_t{1} << 20) / sizeof(std::uint64_t));
  // The state must not start at zero, since shifts and xors would keep it there. It carries over
  // from block to block, and the fixed seed gives every run the same file.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::size_t written = 0; written < kFileSize; written += block.size() * sizeof(std::uint64_t)) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    if (std::fwrite(block.data(), sizeof(std::uint64_t), block.size(), out) != block.size()) {
      std::fclose(out);
      return false;
    }
  }
  // Closing flushes what stdio still buffers, so a failure here is also a failed write.
  return std::fclose(out) == 0;
}

template <class F>
double best_seconds(F run) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < best) best = seconds;
  }
  return best;
}

std::string sha256sum_digest(const std::string& path) {
  std::string command = "sha256sum '" + path + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  char digest[65] = {};
  // The output starts with 64 hex digits, followed by the file name; only the digits are read.
  std::size_t n = std::fread(digest, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(digest, n);
}

}  // namespace

int main() {
  std::string path = (std::filesystem::temp_directory_path() / "quenlow-checksum-bench-XXXXXX").string();
  // mkstemp replaces the X's in place, so path then names the created file.
  int fd = ::mkstemp(path.data());
  if (fd < 0) {
    std::perror("mkstemp");
    return 1;
  }
  ::close(fd);
  if (!file_generate(path)) {
    std::perror("generate");
    std::filesystem::remove(path);
    return 1;
  }

  std::string ours;
  std::string theirs = sha256sum_digest(path);  // also warms the page cache
  double ours_seconds = best_seconds([&] {
    auto digest = quenlow::file_checksum_compute(path);
    ours = digest ? *digest : digest.error().message;
  });
  double theirs_seconds = best_seconds([&] { theirs = sha256sum_digest(path); });
  std::filesystem::remove(path);

  double gib = static_cast<double>(kFileSize) / (1 << 30);
  std::printf("file_checksum_compute: %.3f s (%.2f GiB/s)\n", ours_seconds, gib / ours_seconds);
  std::printf("sha256sum:             %.3f s (%.2f GiB/s)\n", theirs_seconds, gib / theirs_seconds);
  // Speed is the inverse of time, so theirs goes on top: 1.00 s against our 1.25 s gives 80%.
  std::printf("speed relative to sha256sum: %.0f%% (target at least 80%%)\n", 100.0 * theirs_seconds / ours_seconds);
  if (ours != theirs) {
    std::printf("digests differ: %s vs %s\n", ours.c_str(), theirs.c_str());
    return 1;
  }
  return 0;
}
