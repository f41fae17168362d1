// update_check: fetch the selected channel's signed release, verify it,
// compare it with the running version and save a review of a newer one. The
// review store: its paths inside the data directory, and the reload that
// verifies a saved review again before anything acts on it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/http_client.hpp"
#include "core/error.hpp"
#include "store/store.hpp"
#include "updates/release_client.hpp"
#include "updates/release_verify.hpp"

namespace quenlow {

inline constexpr std::size_t kReleaseDescriptionMaxBytes = 1048576;

struct CheckedRelease {
  std::string id;
  std::string version;
  Channel channel = Channel::stable;
  std::string publishedAt;
  std::string notes;
  std::uint64_t bytes = 0;
  std::string source;
  QUENLOW_JSON(CheckedRelease, Missing::Default, Unknown::Ignore, id, version, channel, publishedAt, notes, bytes, source)
};

struct UpdateCheck {
  std::string status;  // "unconfigured", "current" or "available"
  std::string currentVersion{kRunningVersion};
  std::optional<CheckedRelease> release;
  bool developmentTrust = false;
  QUENLOW_JSON(UpdateCheck, Missing::Default, Unknown::Ignore, status, currentVersion, release, developmentTrust)
};

struct ReviewedRelease {
  Review review;
  Release release;
  ReleaseTrust trust;
};

Result<UpdateCheck> update_check_run(Store& store, const HttpOptions& options = release_client_build());

// An absolute path inside the data directory for a safe relative path with
// no link on the way.
Result<std::filesystem::path> data_path_resolve(const Store& store, std::string_view relative);
// "updates/reviews/<id>.json"; the id must be a UUID in an RFC 4122 form.
Result<std::filesystem::path> update_review_path(const Store& store, std::string_view id);
// Reads the review, checks its key and the current settings, verifies its
// envelope again and requires a release newer than the running version.
Result<ReviewedRelease> update_review_load(Store& store, std::string_view id);

}  // namespace quenlow
