// The two proofs of a restore: the archive against the digest the Vault
// saved for it, and the unpacked files against the manifest inside it.
#pragma once

#include <filesystem>
#include <vector>

#include "core/error.hpp"
#include "dispatch/operation_monitor.hpp"
#include "archive/archive_extract.hpp"
#include "records/checkpoint_record.hpp"

namespace quenlow {

// The first record whose path names the archive (component by component,
// either separator, letter case kept), if any.
const Checkpoint* checkpoint_record_find(const std::vector<Checkpoint>& checkpoints, const std::filesystem::path& archive);

// Passes when no record names the archive or its record has no digest;
// otherwise the archive read through `fd` from its start must match it.
Result<void> checkpoint_archive_digest_check(const std::vector<Checkpoint>& checkpoints,
                                             const std::filesystem::path& archive, int fd);

// Each file the folder's ".quenlow/checkpoint.json" lists must be a regular
// file with the listed digest. A folder without the manifest passes.
Result<void> checkpoint_verify(const std::filesystem::path& folder, OperationEntry& operation);
// The same against the digests archive extraction took of the files it
// wrote into `folder`, so they are not read again; a listed file it did not
// write fails as a missing one would.
Result<void> checkpoint_verify(const std::filesystem::path& folder, const ExtractedDigests& digests,
                               OperationEntry& operation);

}  // namespace quenlow
