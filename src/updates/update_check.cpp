/*
 * Looks for a newer release at the address of the selected channel and keeps a record of it for
 * later steps. A check reads the settings, fetches and verifies the envelope, and compares its
 * version with the running one. Only a newer release is written to the store as a review holding
 * the settings, envelope and key fingerprint it was checked with. Loading a review repeats the
 * verification from the saved envelope, and refuses when the settings or key have changed since.
 */
#include "updates/update_check.hpp"

#include "core/ids.hpp"
#include "core/semver/semver.hpp"
#include "files/file_helpers.hpp"
#include "files/metadata_read.hpp"
#include "transactions/workspace_path_link_check.hpp"

namespace quenlow {

namespace {

// A version that does not parse counts as not newer, so it never leads to an offer. An equal
// version is not newer either.
bool newer_than_running(std::string_view version) {
  auto release = semver::version_parse(version);
  auto running = semver::version_parse(kRunningVersion);
  return release && running && semver::version_compare(*release, *running) > 0;
}

// Loads the library anew on every call, which lets callers compare settings before and after slow
// work.
Result<UpdateSettings> settings_read(Store& store) {
  Library library = TRY(library_load(store));
  return std::move(library.preferences.updates);
}

// The body, never more than the limit plus one byte.
Result<std::string> description_read(HttpResponse& response) {
  std::string body;
  char buffer[65536];
  while (body.size() <= kReleaseDescriptionMaxBytes) {
    // Asking for one byte past the limit tells a body of exactly the limit from a longer one.
    // After 1048576 bytes want is 1: an end of data there accepts the body, one more byte makes it
    // too large.
    std::size_t want = std::min(sizeof buffer, kReleaseDescriptionMaxBytes + 1 - body.size());
    auto n = response.read(buffer, want);
    if (!n) return std::unexpected(error_new("update_network", n.error().message));
    if (*n == 0) break;
    body.append(buffer, *n);
  }
  if (body.size() > kReleaseDescriptionMaxBytes)
    return std::unexpected(error_new("update_size", "The release description is too large."));
  return body;
}

AppError stale_review() {
  return error_new("update_stale", "The release address, channel or trust key changed. Check for updates again.");
}

}  // namespace

// Sanitizing comes first, so the link check and the join both work on the cleaned relative path.
Result<std::filesystem::path> data_path_resolve(const Store& store, std::string_view relative) {
  std::filesystem::path safe = TRY(relative_path_sanitize(relative));
  TRYV(workspace_path_link_check(store.path, safe));
  return store.path / safe;
}

Result<std::filesystem::path> update_review_path(const Store& store, std::string_view id) {
  // The id becomes part of a file name, so it is checked before any path is built from it.
  if (!id_is_valid(id)) return std::unexpected(error_new("update_review", "Invalid release review identifier."));
  return data_path_resolve(store, "updates/reviews/" + std::string(id) + ".json");
}

Result<UpdateCheck> update_check_run(Store& store, const HttpOptions& options) {
  UpdateSettings settings = TRY(settings_read(store));
  TRYV(update_feeds_validate(settings));
  ReleaseTrust trust = TRY(release_trust_load());
  const std::string& selected = settings.channel == Channel::beta ? settings.betaFeed : settings.stableFeed;
  UpdateCheck answer;
  answer.developmentTrust = trust.development;
  // An empty address is an ordinary answer, not an error. The feeds and the key were checked
  // before this, so a fault in either is still reported when no address is set.
  if (selected.empty()) {
    answer.status = "unconfigured";
    return answer;
  }
  url::Url address = TRY(release_address_check(selected));

  auto response = release_request(address, {{"accept", "application/json"}}, options);
  if (!response) return std::unexpected(release_unreachable_error(response.error()));
  std::string body = TRY(description_read(*response));
  auto envelope = signed_envelope_deserialize(body);
  if (!envelope)
    return std::unexpected(error_new("update_manifest", "The release address did not return a Quenlow signed release."));
  Release release = TRY(release_envelope_verify(*envelope, trust, settings.channel));
  if (!newer_than_running(release.version)) {
    answer.status = "current";
    return answer;
  }

  // The request may have taken long enough for the user to change channel or address. Saving the
  // review then would tie it to settings that no longer hold.
  UpdateSettings now = TRY(settings_read(store));
  if (!update_settings_equal(now, settings))
    return std::unexpected(error_new("update_stale", "Update settings changed during the check. Check again."));

  // The envelope is moved into the review, but release was decoded separately and stays usable for
  // the answer below.
  Review review{id_generate(), settings, std::move(*envelope), trust.fingerprint, timestamp_now()};
  answer.release = CheckedRelease{review.id,      release.version, release.channel, release.publishedAt,
                                  release.notes,  release.asset.bytes, std::string(address.hostname())};
  std::filesystem::path path = TRY(update_review_path(store, review.id));
  TRYV(file_write_atomic(path, review_serialize(review)));
  // The status is set only after the review is on disk, so an "available" answer carries an id
  // that can be loaded.
  answer.status = "available";
  return answer;
}

Result<ReviewedRelease> update_review_load(Store& store, std::string_view id) {
  std::filesystem::path path = TRY(update_review_path(store, id));
  json::Value document = TRY(metadata_json_read(path));
  auto review = review_deserialize(document);
  if (!review) return std::unexpected(error_new("update_review", review.error().message));
  ReleaseTrust trust = TRY(release_trust_load());
  // The id inside the file has to match the one asked for, so a review copied under another name
  // is refused.
  if (review->id != id || review->trustFingerprint != trust.fingerprint) return std::unexpected(stale_review());
  UpdateSettings now = TRY(settings_read(store));
  if (!update_settings_equal(now, review->settings)) return std::unexpected(stale_review());
  // The release is not stored in plain form; it is read from the signed envelope again, so edits
  // to the saved file cannot alter its fields unnoticed. The saved channel equals the current one,
  // as the settings were just found equal.
  Release release = TRY(release_envelope_verify(review->envelope, trust, review->settings.channel));
  // The running version may have caught up since the review was saved, for example after the
  // update was installed.
  if (!newer_than_running(release.version))
    return std::unexpected(error_new("update_version", "This release is not newer than the running Quenlow version."));
  return ReviewedRelease{std::move(*review), std::move(release), std::move(trust)};
}

}  // namespace quenlow
