// Versions and version ranges: a canonical text must parse back to the same
// version or the same set of versions.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/semver/semver.hpp"
#include "fuzz_check.hpp"

namespace semver = quenlow::semver;

// Feeds the same input to the version parser and then to the range parser, whatever the first made
// of it. Text that neither accepts returns 0 without reaching a check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto version = semver::version_parse(text)) {
    auto again = semver::version_parse(semver::version_canonical(*version));
    FUZZ_CHECK(again && *again == *version);
    FUZZ_CHECK(semver::version_compare(*again, *version) == 0);
  }
  auto range = semver::range_parse(text);
  if (!range) return 0;
  std::string canonical = semver::range_canonical(*range);
  auto again = semver::range_parse(canonical);
  FUZZ_CHECK(again);
  FUZZ_CHECK(*again == *range);
  // Canonical text must also be a fixed point, not just parse to an equal range.
  FUZZ_CHECK(semver::range_canonical(*again) == canonical);
  FUZZ_CHECK(semver::range_intersect(*range, *range) == *range);
  FUZZ_CHECK(semver::range_union(*range, *range) == *range);
  // A lowest version must lie inside its range, and having none is accepted only when the range is
  // empty.
  if (auto lowest = semver::range_min_version(*range)) FUZZ_CHECK(semver::range_satisfies(*range, *lowest));
  else FUZZ_CHECK(semver::range_is_empty(*range));
  return 0;
}
