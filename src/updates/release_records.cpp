#include "updates/release_records.hpp"

namespace quenlow {

Result<UpdateSettings> update_settings_deserialize(std::string_view json_text) {
  return json::from_json<UpdateSettings>(json_text);
}

std::string update_settings_serialize(const UpdateSettings& settings, bool pretty) {
  return pretty ? json::to_json_pretty(settings) : json::to_json_compact(settings);
}

bool update_settings_equal(const UpdateSettings& a, const UpdateSettings& b) { return a == b; }

Result<SignedEnvelope> signed_envelope_deserialize(std::string_view json_text) {
  return json::from_json<SignedEnvelope>(json_text);
}

std::string signed_envelope_serialize(const SignedEnvelope& envelope) { return json::to_json_pretty(envelope); }

Result<Release> release_deserialize(std::string_view json_text) { return json::from_json<Release>(json_text); }

std::string review_serialize(const Review& review) { return json::to_json_pretty(review); }

Result<Review> review_deserialize(const json::Value& document) {
  // The value has already kept only the last of repeated keys; reading its
  // compact text again keeps that, and the errors carry no position.
  std::string text = json::value_compact(document);
  auto parsed = json::document_parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  return json::read_node_plain<Review>(*parsed, 0);
}

}  // namespace quenlow
