/*
 * Gathers the stored update settings, the release key and the detected installation kind into one
 * status record, without any network request. A library or key that fails to load ends it with
 * that error.
 */
#include "updates/update_status.hpp"

#include "updates/installer_handoff.hpp"
#include "updates/release_verify.hpp"

namespace quenlow {

Result<UpdateStatus> update_status_read(Store& store) {
  Library library = TRY(library_load(store));
  const UpdateSettings& settings = library.preferences.updates;
  ReleaseTrust trust = TRY(release_trust_load());
  UpdateStatus status;
  status.currentVersion = std::string(kRunningVersion);
  status.channel = settings.channel;
  // Looks only at the selected channel: with beta selected and only a stable address set, this is
  // false.
  status.configured = !(settings.channel == Channel::beta ? settings.betaFeed : settings.stableFeed).empty();
  status.developmentTrust = trust.development;
  status.canInstall = !trust.development;
  status.trustFingerprint = trust.fingerprint;
  status.installation = installation_kind_detect();
  return status;
}

}  // namespace quenlow
