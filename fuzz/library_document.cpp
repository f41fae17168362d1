// library.json through the store's reader; whatever it accepts must write
// back and read again to the same document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "store/library.hpp"
#include "store/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto library = quenlow::library_parse(bytes, "/data/library.json");
  if (!library) return 0;
  std::string written = quenlow::library_serialize(*library);
  auto again = quenlow::library_parse(written, "/data/library.json");
  FUZZ_CHECK(again);
  FUZZ_CHECK(quenlow::library_serialize(*again) == written);
  FUZZ_CHECK(quenlow::library_serialize_compact(*again) == quenlow::library_serialize_compact(*library));
  return 0;
}
