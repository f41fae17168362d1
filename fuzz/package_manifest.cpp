// VPM package manifests (a listing's version entries, package.json files):
// both readers, the checks, and the round trip through every writer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalog/listing.hpp"
#include "catalog/package_manifest.hpp"
#include "fuzz_check.hpp"

using namespace quenlow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = package_manifest_deserialize_text(text);
  if (auto value = json::from_json<json::Value>(text)) {
    auto from_value = package_manifest_deserialize(*value);
    // A generic value holds each key once, so it reads whenever the text does.
    if (manifest) FUZZ_CHECK(from_value.has_value());
  }
  if (!manifest) return 0;
  (void)package_manifest_validate(*manifest);
  std::string compact = package_manifest_serialize_compact(*manifest);
  auto again = package_manifest_deserialize_text(compact);
  FUZZ_CHECK(again && package_manifest_serialize_compact(*again) == compact);
  auto from_value = package_manifest_deserialize(package_manifest_serialize_value(*manifest));
  FUZZ_CHECK(from_value && package_manifest_serialize_compact(*from_value) == compact);
  return 0;
}
