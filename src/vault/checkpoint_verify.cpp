/*
 * Checks a restore at two levels that share no state. The archive check looks up the Vault's
 * record by path and hashes the archive through the caller's descriptor. The folder check loads
 * the manifest and walks its files in name order. Both checkpoint_verify() forms use that walk and
 * differ in where a file's actual digest comes from: a fresh read, or the digests kept from
 * extraction. The first mismatch, error or cancellation ends a check.
 */
#include "vault/checkpoint_verify.hpp"

#include <sys/stat.h>

#include <functional>
#include <optional>

#include "core/text.hpp"
#include "files/file_helpers.hpp"
#include "files/metadata_read.hpp"
#include "archive/archive_inspect.hpp"
#include "vault/checkpoint_metadata.hpp"

namespace quenlow {

// The answer points into `checkpoints`, so it holds only while that vector is left unchanged.
const Checkpoint* checkpoint_record_find(const std::vector<Checkpoint>& checkpoints, const std::filesystem::path& archive) {
  // Both sides pass through this, so a record saved as "a\b.zip" matches the archive "a/b.zip".
  auto normal = [](std::string_view text) {
    std::string slashed(text);
    for (char& c : slashed)
      if (c == '\\') c = '/';
    return std::filesystem::path(slashed);
  };
  std::filesystem::path wanted = normal(archive.native());
  for (const Checkpoint& record : checkpoints)
    if (operation_paths_equal(normal(record.path), wanted)) return &record;
  return nullptr;
}

Result<void> checkpoint_archive_digest_check(const std::vector<Checkpoint>& checkpoints,
                                             const std::filesystem::path& archive, int fd) {
  const Checkpoint* record = checkpoint_record_find(checkpoints, archive);
  if (!record || !record->sha256) return ok();
  std::string actual = TRY(file_checksum_compute_fd(fd, archive));
  if (actual != *record->sha256)
    return std::unexpected(
        error_new("checkpoint_integrity", "This archive no longer matches the checksum saved in your Vault."));
  return ok();
}

namespace {

// `digest_of` answers a listed file's SHA-256, or nullopt when it is not a
// regular file of the folder.
Result<void> manifest_check(const std::filesystem::path& folder, OperationEntry& operation,
                            const std::function<Result<std::optional<std::string>>(const std::filesystem::path&)>& digest_of) {
  std::filesystem::path manifest = folder / std::string(kCheckpointManifestName);
  struct stat st{};
  if (::stat(manifest.c_str(), &st) != 0) return ok();
  json::Value value = TRY(metadata_json_read(manifest));
  Metadata metadata = TRY(checkpoint_metadata_read(value));
  // Checked before any listed file, so a list from another schema is not judged by this one's
  // rules.
  if (metadata.schemaVersion != 1)
    return std::unexpected(
        error_new("checkpoint_version", "This checkpoint was created with an unsupported metadata version."));

  const uint64_t total = metadata.files.size();
  uint64_t done = 0;
  for (const auto& [relative, listed] : metadata.files) {
    if (operation_cancel_requested(operation)) return std::unexpected(error_cancelled());
    // The name comes out of the archive, so it is sanitized before it is used as a path; a refused
    // name ends the check with its error.
    std::filesystem::path safe = TRY(archive_name_sanitize(relative));
    std::optional<std::string> actual = TRY(digest_of(safe));
    // A missing file and a differing one give the same error. The digests are compared as text, so
    // letter case counts.
    if (!actual || *actual != listed)
      return std::unexpected(
          error_new("checkpoint_integrity", "The restored checkpoint failed its checksum for " + relative + "."));
    ++done;
    TRYV(operation_progress_set(operation, "verifying", done, total, 0, "Verifying " + relative));
  }
  return ok();
}

}  // namespace

Result<void> checkpoint_verify(const std::filesystem::path& folder, OperationEntry& operation) {
  return manifest_check(folder, operation, [&](const std::filesystem::path& safe) -> Result<std::optional<std::string>> {
    std::filesystem::path file = folder / safe;
    struct stat file_st{};
    if (::stat(file.c_str(), &file_st) != 0 || !S_ISREG(file_st.st_mode)) return std::optional<std::string>{};
    return std::optional<std::string>{TRY(file_checksum_compute(file))};
  });
}

Result<void> checkpoint_verify(const std::filesystem::path& folder, const ExtractedDigests& digests,
                               OperationEntry& operation) {
  return manifest_check(folder, operation, [&](const std::filesystem::path& safe) -> Result<std::optional<std::string>> {
    // The lookup uses the sanitized path's native text, so the extraction's keys must be spelled
    // the same way.
    auto found = digests.find(safe.native());
    if (found == digests.end()) return std::optional<std::string>{};
    return std::optional<std::string>{found->second};
  });
}

}  // namespace quenlow
