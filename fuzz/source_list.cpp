// Source-list files: the bytes are written to a scratch file and read as the
// preview reads them. Whatever is accepted is a checked, duplicate-free list
// of at most 1,000 sources whose JSON form reads back unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "fuzz_check.hpp"
#include "sources/repository_link.hpp"
#include "sources/source_list.hpp"

namespace fs = std::filesystem;

namespace {

// Set once by `LLVMFuzzerInitialize`, which libFuzzer calls before the first input, and shared by
// every input after that.
fs::path g_root;

// Runs at exit, where an escaping exception would end the process through std::terminate; the
// error_code overload reports a failed removal without throwing.
void root_remove() {
  std::error_code ec;
  fs::remove_all(g_root, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fs::path parent = fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                                                    : fs::temp_directory_path();
  std::string pattern = (parent / "quenlow-fuzz-sources-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so `pattern` holds the real folder name only
  // after this call.
  if (!::mkdtemp(pattern.data())) std::abort();
  g_root = pattern;
  // Registered after `g_root` was constructed, so the handler runs before that object is
  // destroyed.
  std::atexit(root_remove);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fs::path path = g_root / "list.quenlowsources";
  {
    // Truncating drops the previous input's bytes, as the same file name is reused. The inner
    // scope closes the stream, so everything is flushed before `source_list_read` opens the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  auto read = quenlow::source_list_read(path);
  auto parsed = quenlow::source_list_parse(bytes, path);
  FUZZ_CHECK(read.has_value() == parsed.has_value());
  if (!read) {
    FUZZ_CHECK(!read.error().code.empty() && !read.error().message.empty());
    return 0;
  }
  FUZZ_CHECK(*read == *parsed);
  FUZZ_CHECK(read->size() <= quenlow::kSourceListEntryLimit);
  std::set<std::string> urls;
  for (const auto& spec : *read) {
    // `insert` gives false in `second` when the same URL text was already in the set, so a
    // repeated source fails here.
    FUZZ_CHECK(urls.insert(spec.url).second);
    FUZZ_CHECK(quenlow::source_spec_check(spec));
  }
  auto again = quenlow::json::from_json<std::vector<quenlow::SourceSpec>>(quenlow::json::to_json_compact(*read));
  FUZZ_CHECK(again && *again == *read);
  return 0;
}
