// UpdateSettings: the user's update channel and release feed addresses, held
// in the preferences. Unknown keys and null values are refused.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/url/url.hpp"

namespace quenlow {

enum class Channel { stable, beta };
QUENLOW_JSON_ENUM(Channel, "stable", "beta")

struct UpdateSettings {
  Channel channel = Channel::stable;
  std::string stableFeed;  // stored as entered; empty: no address
  std::string betaFeed;
  bool checkOnLaunch = false;

  bool operator==(const UpdateSettings&) const = default;

  QUENLOW_JSON(UpdateSettings, Missing::Default, Unknown::Refuse, channel, stableFeed, betaFeed, checkOnLaunch)
};

// The member "channel" of the object being written.
inline void update_channel_serialize(json::Writer& writer, Channel channel) {
  writer.key("channel");
  writer.string(json::enum_word(channel));
}

inline constexpr std::size_t kReleaseAddressMaxBytes = 8192;

// A release address: at most 8,192 bytes, an absolute https URL with a host,
// no credentials and no fragment. Answers the parsed, normalised URL.
Result<url::Url> release_address_check(std::string_view address);

// Checks the non-empty feed addresses, stable first; the first failure wins.
Result<void> update_feeds_validate(const UpdateSettings& settings);

}  // namespace quenlow
