// VPM listings as they arrive from a repository or a local file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalog/listing.hpp"
#include "fuzz_check.hpp"

using namespace quenlow;

// Runs listing validation on raw bytes. A refusal must carry both a code and a message; an
// accepted feed is walked to confirm its manifests.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto feed = listing_validate(bytes);
  if (!feed) {
    FUZZ_CHECK(!feed.error().code.empty() && !feed.error().message.empty());
    return 0;
  }
  std::size_t versions = 0;
  for (const auto& [id, package] : feed->packages) {
    for (const auto& [version, manifest] : package.versions) {
      ++versions;
      FUZZ_CHECK(manifest.name == id && manifest.version == version && manifest.url);
      FUZZ_CHECK(package_manifest_validate(manifest).has_value());
    }
  }
  // The count runs across all packages, so the cap applies to the whole listing.
  FUZZ_CHECK(versions <= kListingVersionsMax);
  return 0;
}
