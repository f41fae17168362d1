// The PE version reader: headers, resource directories and the version block
// of an image given as bytes, and the same bytes read as a version block.
// Every value found must be valid UTF-8, and a version found in a value must
// read back to itself.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/text.hpp"
#include "editors/editor_executable.hpp"
#include "editors/unity_version.hpp"
#include "fuzz_check.hpp"
#include "platform/pe_version.hpp"

using namespace quenlow;

static void check_strings(const VersionStrings& strings) {
  for (const auto* value : {&strings.product_name, &strings.product_version, &strings.file_version}) {
    if (!*value) continue;
    FUZZ_CHECK(!(*value)->empty());
    FUZZ_CHECK(utf8_is_valid(**value));
    auto found = unity_version_from_text(**value);
    if (!found) continue;
    auto again = unity_version_parse(found->version);
    FUZZ_CHECK(again && unity_version_text(*again) == found->version);
    if (found->revision) FUZZ_CHECK(found->revision->size() >= 10 && found->revision->size() <= 40);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  MemoryImage image(bytes);
  if (auto resource = pe_version_resource_find(image); resource && resource->size <= kVersionBlockLimit) {
    std::vector<uint8_t> block(static_cast<std::size_t>(resource->size));
    if (image.read(resource->offset, block)) {
      FUZZ_CHECK(resource->offset + resource->size <= size);
      check_strings(editor_version_strings(block));
    }
  }
  check_strings(editor_version_strings(bytes));
  return 0;
}
