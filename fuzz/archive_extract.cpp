// Extraction of an archive into a staging folder: whatever the bytes say,
// nothing lands outside that folder, no link is made inside it, and no more
// than the size limit is written.
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz_check.hpp"
#include "archive/archive_extract.hpp"

using namespace quenlow;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kLimit = 4u << 20;

// One folder for the whole run, holding the staging folder; removed at exit.
const fs::path& fuzz_root() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "quenlow-extract-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fuzz_root(), ec);
    });
    return fs::path(pattern);
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = fuzz_input_fd(data, size);
  if (fd < 0) return 0;
  const fs::path root = fuzz_root();
  const fs::path staging = root / "staging";
  const ExtractControl control{[] { return false; },
                               [](uint64_t, uint64_t, uint64_t, std::string_view) -> Result<void> { return {}; }};

  auto written = archive_extract_fd(fd, "archive.zip", staging, control, kLimit);
  if (written) FUZZ_CHECK(*written <= kLimit);
  ::close(fd);

  // Only the staging folder.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) FUZZ_CHECK(entry.path().filename() == "staging");
  uint64_t total = 0;
  if (fs::exists(staging, ec)) {
    for (auto it = fs::recursive_directory_iterator(staging, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      FUZZ_CHECK(!it->is_symlink());
      if (it->is_regular_file()) total += it->file_size();
    }
  }
  FUZZ_CHECK(total <= kLimit);
  fs::remove_all(staging, ec);
  return 0;
}
