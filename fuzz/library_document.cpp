// library.json through the store's reader; whatever it accepts must write
// back and read again to the same document, and the outline must agree. The reader works straight from
// the text; reading through a parsed tree must give the same library or the
// same error.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "fuzz_check.hpp"
#include "store/library.hpp"
#include "store/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto streamed = quenlow::json::from_json<quenlow::Library>(bytes);
  auto doc = quenlow::json::document_parse(bytes);
  if (!doc) {
    FUZZ_CHECK(!streamed && streamed.error().message == doc.error().message);
  } else {
    auto tree = quenlow::json::read_node<quenlow::Library>(*doc, 0);
    FUZZ_CHECK(tree.has_value() == streamed.has_value());
    if (tree)
      FUZZ_CHECK(quenlow::library_serialize_compact(*tree) == quenlow::library_serialize_compact(*streamed));
    else
      FUZZ_CHECK(tree.error().message == streamed.error().message);
  }

  // The recovery review's outline drops each list's entries as it reads them;
  // its verdict and counts are the full read's.
  auto library = quenlow::library_parse(bytes, "/data/library.json");
  auto outline = quenlow::library_outline(bytes, "/data/library.json");
  FUZZ_CHECK(outline.has_value() == library.has_value());
  if (!library) {
    FUZZ_CHECK(outline.error().message == library.error().message);
    return 0;
  }
  FUZZ_CHECK(outline->revision == library->revision && outline->projects == library->projects.size() &&
             outline->collections == library->collections.size() &&
             outline->repositories == library->repositories.size() && outline->editors == library->editors.size());
  std::string written = quenlow::library_serialize(*library);
  auto again = quenlow::library_parse(written, "/data/library.json");
  FUZZ_CHECK(again);
  FUZZ_CHECK(quenlow::library_serialize(*again) == written);
  FUZZ_CHECK(quenlow::library_serialize_compact(*again) == quenlow::library_serialize_compact(*library));
  return 0;
}
