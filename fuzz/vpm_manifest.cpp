// A workspace's Packages/vpm-manifest.json: the reader's checks, the entry
// readers the review uses, and the document a plan rebuilds from it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "resolver/vpm_manifest.hpp"
#include "files/metadata_read.hpp"
#include "resolver/requirements.hpp"

using namespace quenlow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = metadata_json_parse(text, "Packages/vpm-manifest.json");
  if (!value) return 0;
  auto manifest = vpm_manifest_from_value(*value);
  if (!manifest) {
    FUZZ_CHECK(manifest.error().code == "project_manifest");
    return 0;
  }
  FUZZ_CHECK(manifest->is_object() && manifest->at("dependencies").is_object() && manifest->at("locked").is_object());
  // Nothing the reader does not own is touched.
  for (const auto& [key, member] : value->items()) FUZZ_CHECK(json::value_equal(manifest->at(key), member));

  std::map<std::string, std::string> dependencies;
  for (const auto& [id, entry] : manifest->at("dependencies").items()) {
    if (auto range = dependency_entry_version(entry)) dependencies[id] = *range;
  }
  std::vector<std::string> locked;
  for (const auto& [id, entry] : manifest->at("locked").items()) {
    (void)locked_entry_version(entry);
    locked.push_back(id);
  }
  FUZZ_CHECK(locked_version_match_count(locked, {}, *manifest) == 0);

  auto built = vpm_manifest_build(*manifest, dependencies, {});
  FUZZ_CHECK(built && built->at("locked").empty() && built->at("dependencies").size() == dependencies.size());
  for (const auto& [id, range] : dependencies) FUZZ_CHECK(built->at("dependencies").at(id).at("version") == range);
  auto again = vpm_manifest_build(*built, dependencies, {});
  FUZZ_CHECK(again && json::value_equal(*again, *built));

  // Written as the apply writes it and read back, the text is a fixpoint.
  const std::string written = json::to_json_pretty(*built);
  auto reread = metadata_json_parse(written, "Packages/vpm-manifest.json");
  FUZZ_CHECK(reread.has_value());
  auto reread_manifest = vpm_manifest_from_value(*reread);
  FUZZ_CHECK(reread_manifest && json::to_json_pretty(*reread_manifest) == written);
  return 0;
}
