// batch_writer <folder> <files> <bytes> <letter>: replaces <files> files
// named 0 … <files>-1 in <folder> through one AtomicWriteBatch per round, again
// and again until killed. Each round writes <bytes> copies of one letter,
// cycling through five letters from <letter>. Prints "ready" before the
// first round.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "files/file_helpers.hpp"

int main(int argc, char** argv) {
  if (argc != 5 || argv[4][0] == '\0') {
    std::fprintf(stderr, "usage: batch_writer <folder> <files> <bytes> <letter>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const int files = std::atoi(argv[2]);
  const char first = argv[4][0];
  std::string contents(std::strtoull(argv[3], nullptr, 10), first);
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  for (char fill = first;; fill = fill == first + 4 ? first : static_cast<char>(fill + 1)) {
    std::fill(contents.begin(), contents.end(), fill);
    quenlow::AtomicWriteBatch batch;
    for (int i = 0; i < files; ++i) {
      if (auto written = batch.write(folder / std::to_string(i), contents); !written) {
        std::fprintf(stderr, "%s\n", written.error().message.c_str());
        return 1;
      }
    }
    if (auto finished = batch.finish(); !finished) {
      std::fprintf(stderr, "%s\n", finished.error().message.c_str());
      return 1;
    }
  }
}
