// The records of the self-updater: a signed release description as a feed
// serves it, the release its payload describes, and the saved update review.
// Every record refuses keys it does not list and requires all of its fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "records/update_settings.hpp"

namespace quenlow {

struct SignedEnvelope {
  std::string payload;    // Base64 of the UTF-8 JSON of a Release
  std::string signature;  // Base64 of a minisign signature of the payload bytes
  QUENLOW_JSON(SignedEnvelope, Missing::RequireNonOptional, Unknown::Refuse, payload, signature)
};

struct ReleaseAsset {
  std::string url;
  std::uint64_t bytes = 0;
  std::string sha256;
  std::string signature;
  QUENLOW_JSON(ReleaseAsset, Missing::RequireNonOptional, Unknown::Refuse, url, bytes, sha256, signature)
};

struct Release {
  std::uint32_t formatVersion = 0;
  std::string application;
  Channel channel = Channel::stable;
  std::string version;
  std::string target;
  std::string publishedAt;
  std::string notes;
  ReleaseAsset asset;
  QUENLOW_JSON(Release, Missing::RequireNonOptional, Unknown::Refuse, formatVersion, application, channel, version, target,
               publishedAt, notes, asset)
};

struct Review {
  std::string id;
  UpdateSettings settings;
  SignedEnvelope envelope;
  std::string trustFingerprint;
  std::string createdAt;
  static constexpr bool json_array_fewer_elements = true;
  QUENLOW_JSON(Review, Missing::RequireNonOptional, Unknown::Refuse, id, settings, envelope, trustFingerprint, createdAt)
};

// Readers answer the record or the reader's error text (code "serialization").
Result<UpdateSettings> update_settings_deserialize(std::string_view json_text);
std::string update_settings_serialize(const UpdateSettings& settings, bool pretty);
bool update_settings_equal(const UpdateSettings& a, const UpdateSettings& b);

Result<SignedEnvelope> signed_envelope_deserialize(std::string_view json_text);
std::string signed_envelope_serialize(const SignedEnvelope& envelope);
Result<Release> release_deserialize(std::string_view json_text);

std::string review_serialize(const Review& review);
// From the parsed review file: no positions in the errors.
Result<Review> review_deserialize(const json::Value& document);

}  // namespace quenlow
