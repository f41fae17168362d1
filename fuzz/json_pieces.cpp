// A text judged in pieces on several threads must get the answer of one
// pass: the same counts, or the same error. The first byte chooses the size
// of the pieces and the number of threads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/source.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + (data[0] & 63);
  const unsigned threads = 2 + (data[0] >> 6) % 3;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto whole = quenlow::json::document_validate_pieces(text, 0, 1);
  auto split = quenlow::json::document_validate_pieces(text, piece, threads);
  FUZZ_CHECK(whole.has_value() == split.has_value());
  if (whole)
    FUZZ_CHECK(whole->counts() == split->counts());
  else
    FUZZ_CHECK(whole.error().message == split.error().message);
  return 0;
}
