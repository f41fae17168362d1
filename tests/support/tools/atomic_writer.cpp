// atomic_writer <target> <bytes> <letter>: replaces the target with
// file_write_atomic again and again until killed. Each version is <bytes>
// copies of one letter, cycling through five letters from <letter>. Prints
// "ready" before the first replacement.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "files/file_helpers.hpp"

int main(int argc, char** argv) {
  if (argc != 4 || argv[3][0] == '\0') {
    std::fprintf(stderr, "usage: atomic_writer <target> <bytes> <letter>\n");
    return 2;
  }
  const char first = argv[3][0];
  std::string contents(std::strtoull(argv[2], nullptr, 10), first);
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  for (char fill = first;; fill = fill == first + 4 ? first : static_cast<char>(fill + 1)) {
    std::fill(contents.begin(), contents.end(), fill);
    if (auto written = quenlow::file_write_atomic(argv[1], contents); !written) {
      std::fprintf(stderr, "%s\n", written.error().message.c_str());
      return 1;
    }
  }
}
