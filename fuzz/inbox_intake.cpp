// Inbox intake of launch arguments: the first line is the argument (a link,
// or the name of a file in a scratch folder), the rest the file's bytes.
// Every input starts from an empty library in a folder of its own.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "inbox/inbox.hpp"
#include "store/store.hpp"

namespace fs = std::filesystem;

namespace {

fs::path g_root;

void root_remove() {
  std::error_code ec;
  fs::remove_all(g_root, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A memory-backed folder keeps the library's flushes cheap.
  fs::path parent = fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                                                    : fs::temp_directory_path();
  std::string pattern = (parent / "quenlow-fuzz-inbox-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  g_root = pattern;
  fs::create_directories(g_root / "data");
  fs::create_directories(g_root / "files");
  std::atexit(root_remove);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string_view argument = bytes;
  std::string_view contents;
  if (auto newline = bytes.find('\n'); newline != std::string_view::npos) {
    argument = bytes.substr(0, newline);
    contents = bytes.substr(newline + 1);
  }
  // Launch arguments never hold a NUL byte.
  if (argument.find('\0') != std::string_view::npos) return 0;

  fs::path files = g_root / "files";
  fs::path written;
  // A plain name becomes a file in the scratch folder; anything with a
  // slash or a scheme is passed on as it is.
  if (!argument.empty() && argument != "." && argument != ".." && argument.find('/') == std::string_view::npos &&
      argument.find(':') == std::string_view::npos && argument.size() < 200) {
    written = files / std::string(argument);
    std::ofstream out(written, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  }

  quenlow::Store store(g_root / "data");
  auto taken = quenlow::incoming_receive(store, {std::string(argument)}, files);
  if (taken) {
    auto library = quenlow::library_load(store);
    FUZZ_CHECK(library);
    FUZZ_CHECK(library->incoming.size() <= *taken);
  }

  std::error_code ec;
  if (!written.empty()) fs::remove(written, ec);
  fs::remove(g_root / "data" / "library.json", ec);
  fs::remove(g_root / "data" / "library.previous.json", ec);
  return 0;
}
