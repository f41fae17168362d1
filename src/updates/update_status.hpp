// update_status: the running version, the selected channel and whether it has
// a release address, the trust key and how an installer would run.
#pragma once

#include <string>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "store/store.hpp"

namespace quenlow {

struct UpdateStatus {
  std::string currentVersion;
  Channel channel = Channel::stable;
  bool configured = false;
  bool canInstall = true;
  bool developmentTrust = false;
  std::string trustFingerprint;
  std::string installation;
  QUENLOW_JSON(UpdateStatus, Missing::Default, Unknown::Ignore, currentVersion, channel, configured, canInstall,
               developmentTrust, trustFingerprint, installation)
};

Result<UpdateStatus> update_status_read(Store& store);

}  // namespace quenlow
