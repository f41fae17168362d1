// library_updater <data-dir> <count>: runs <count> library updates, each adding
// one activity entry, and checks after each that library.json still parses.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "store/store.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  quenlow::Store store(argv[1]);
  int count = std::atoi(argv[2]);
  for (int i = 0; i < count; ++i) {
    // Each update is retried at once, with no pause or limit, for as long as the store reports
    // library_busy. Any other error ends the program with 1. A retry keeps the same i, so the
    // entry's text stays "update 3" however many attempts the fourth update takes.
    for (;;) {
      auto done = quenlow::library_update(store, [&](quenlow::Library& library) -> quenlow::Result<void> {
        quenlow::activity_add_fixed_text(library, "test", "update " + std::to_string(i), std::nullopt);
        return {};
      });
      if (done) break;
      if (done.error().code != "library_busy") {
        std::fprintf(stderr, "%s: %s\n", done.error().code.c_str(), done.error().message.c_str());
        return 1;
      }
    }
    // Reads the raw file rather than asking the store, so the check covers the bytes on disk.
    std::ifstream in(std::string(argv[1]) + "/library.json", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (!quenlow::library_deserialize(bytes.str())) {
      std::fprintf(stderr, "library.json did not parse after update %d\n", i);
      return 1;
    }
  }
  return 0;
}
