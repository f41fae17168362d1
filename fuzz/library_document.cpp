// library.json through the store's reader; whatever it accepts must write
// back and read again to the same document. The reader works straight from
// the text; reading through a parsed tree must give the same library or the
// same error. The fast syntax check accepts nothing nlohmann refuses and
// counts the containers' children as nlohmann's events do.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "fuzz_check.hpp"
#include "store/library.hpp"
#include "store/store.hpp"

namespace {

struct Counts : nlohmann::json_sax<nlohmann::json> {
  std::vector<uint32_t> counts, open;
  bool value() {
    if (!open.empty()) ++counts[open.back()];
    return true;
  }
  bool container() {
    value();
    open.push_back(static_cast<uint32_t>(counts.size()));
    counts.push_back(0);
    return true;
  }
  bool close() {
    open.pop_back();
    return true;
  }
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return container(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return container(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<uint32_t> quick;
  if (quenlow::json::document_check_quick(bytes, quick)) {
    Counts reference;
    FUZZ_CHECK(nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reference));
    FUZZ_CHECK(bytes.find('\0') == std::string_view::npos);
    FUZZ_CHECK(quick == reference.counts);
  }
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

  auto library = quenlow::library_parse(bytes, "/data/library.json");
  if (!library) return 0;
  std::string written = quenlow::library_serialize(*library);
  auto again = quenlow::library_parse(written, "/data/library.json");
  FUZZ_CHECK(again);
  FUZZ_CHECK(quenlow::library_serialize(*again) == written);
  FUZZ_CHECK(quenlow::library_serialize_compact(*again) == quenlow::library_serialize_compact(*library));
  return 0;
}
