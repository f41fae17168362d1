// The staged installer: described after verifying it again (update_staged),
// and handed off to (update_install): verified, copied into sealed memory,
// verified there once more and run from that copy, so the bytes that run are
// exactly the bytes that were verified.
//
// On Linux the installer is the ELF program the release names; it takes the
// same switches as the Windows setup: "/UPDATE" (update an installation),
// "/R" (reopen Quenlow afterwards), and for an installation its installer
// registered, "/P" with "/D=<folder>" (update that folder in place).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "store/store.hpp"
#include "updates/update_check.hpp"

namespace quenlow {

struct StagedUpdate {
  std::string id;
  std::string version;
  std::string path;
  std::uint64_t bytes = 0;
  std::string sha256;
  bool canInstall = true;
  std::string installation;  // "in-place" or "setup"
  QUENLOW_JSON(StagedUpdate, Missing::Default, Unknown::Ignore, id, version, path, bytes, sha256, canInstall, installation)
};

// "in-place" when the running program's folder is the registered installation
// folder (both resolved), else "setup". Never fails.
std::string installation_kind_detect();

Result<StagedUpdate> staged_update_inspect(Store& store, std::string_view id);

// The installer's arguments after its own name, for this installation.
Result<std::vector<std::string>> installer_arguments();

// Verifies, seals, verifies again and starts the installer.
Result<void> installer_handoff(Store& store, std::string_view id);

}  // namespace quenlow
