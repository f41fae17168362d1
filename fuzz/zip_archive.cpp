// The ZIP reader behind archive inspection and extraction: the central
// directory, local headers, names in both encodings, and entry data through
// inflate and the CRC check. An inspection that passes names only safe
// relative paths, and every entry reads back no more than it declares.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "fuzz_check.hpp"
#include "archive/archive_inspect.hpp"
#include "archive/zip_reader.hpp"

using namespace quenlow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = fuzz_input_fd(data, size);
  if (fd < 0) return 0;

  if (auto inspection = archive_inspection_build_fd(fd, "archive.zip")) {
    FUZZ_CHECK(inspection->fileCount == inspection->entries.size());
    FUZZ_CHECK(inspection->compressedBytes == size);
    for (const auto& entry : inspection->entries) {
      FUZZ_CHECK(!entry.empty() && entry.front() != '/' && utf8_is_valid(entry));
      FUZZ_CHECK(entry.find('\\') == std::string::npos);
      for (std::size_t start = 0;;) {
        std::size_t slash = entry.find('/', start);
        std::string_view name = std::string_view(entry).substr(start, slash - start);
        FUZZ_CHECK(!name.empty() && name != "." && name != "..");
        if (slash == std::string::npos) break;
        start = slash + 1;
      }
    }
  }

  // Entry data, bounded so one input stays quick.
  if (auto reader = ZipReader::open(fd)) {
    std::vector<char> buffer(65536);
    uint64_t budget = 8u << 20;
    int entries = 0;
    for (auto more = reader->first(); more && *more && entries < 64; more = reader->next(), ++entries) {
      auto entry = reader->current();
      if (!entry) break;
      FUZZ_CHECK(utf8_is_valid(entry->name));
      if (!reader->open_entry(*entry)) continue;
      uint64_t got = 0;
      while (budget > 0) {
        auto n = reader->read(buffer.data(), buffer.size());
        if (!n || *n == 0) break;
        got += *n;
        budget -= std::min<uint64_t>(budget, *n);
      }
      FUZZ_CHECK(got <= entry->size);
    }
  }
  ::close(fd);
  return 0;
}
