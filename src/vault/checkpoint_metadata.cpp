/*
 * Converts a checkpoint's manifest to JSON text and back; reading first writes the parsed value
 * out as text again, because the typed reader works on a document parsed from text.
 */
#include "vault/checkpoint_metadata.hpp"

namespace quenlow {

std::string checkpoint_metadata_write(const Metadata& metadata) { return json::to_json_pretty(metadata, 128); }

Result<Metadata> checkpoint_metadata_read(const json::Value& value) {
  // The document points into its text, which must outlive it.
  const std::string text = json::value_compact(value);
  auto doc = json::document_parse(text);
  // A parse failure and a field mismatch share one error code.
  if (!doc) return std::unexpected(error_new("checkpoint_metadata", doc.error().message));
  auto metadata = json::read_node_plain<Metadata>(*doc, 0);
  if (!metadata) return std::unexpected(error_new("checkpoint_metadata", metadata.error().message));
  return metadata;
}

}  // namespace quenlow
