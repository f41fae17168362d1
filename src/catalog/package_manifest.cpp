/*
 * Converts manifests and candidates to and from JSON by handing them to the JSON layer, which
 * applies the member rules declared with each record.
 */
#include "catalog/package_manifest.hpp"

namespace quenlow {

Result<PackageManifest> package_manifest_deserialize_text(std::string_view text) {
  return json::from_json<PackageManifest>(text);
}

Result<PackageManifest> package_manifest_deserialize(const json::Value& value) {
  // The typed reader works on a parsed document, not on a generic value, so the value is written
  // out and parsed again. A position in this temporary text would mean nothing in the original
  // file.
  std::string text = json::value_compact(value);
  auto doc = json::document_parse(text);
  if (!doc) return std::unexpected(doc.error());
  return json::read_node_plain<PackageManifest>(*doc, 0);
}

void package_manifest_serialize_pretty(json::Writer& writer, const PackageManifest& manifest) {
  json::Codec<PackageManifest>::write(writer, manifest);
}

std::string package_manifest_serialize_compact(const PackageManifest& manifest) {
  return json::to_json_compact(manifest);
}

json::Value package_manifest_serialize_value(const PackageManifest& manifest) { return json::to_value(manifest); }

std::string candidate_serialize_compact(const Candidate& candidate) { return json::to_json_compact(candidate); }

}  // namespace quenlow
