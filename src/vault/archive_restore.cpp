/*
 * Restoring works in stages that each must succeed before the next: inspection and digest check,
 * extraction into a staging folder, verification, publishing and registration. Until publishing, a
 * failure leaves the destination untouched; afterwards the folder stays even if registration
 * fails. Forgetting a checkpoint deletes the archive first, if asked, and then the library record,
 * so a failed deletion leaves the record for another try.
 */
#include "vault/archive_restore.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "editors/unity_version.hpp"
#include "files/workspace_destination.hpp"
#include "files/workspace_publish.hpp"
#include "platform/fs.hpp"
#include "archive/archive_extract.hpp"
#include "dispatch/operation_extract.hpp"
#include "archive/archive_inspect.hpp"
#include "vault/checkpoint_verify.hpp"
#include "vault/workspace_copy.hpp"

namespace quenlow {

Result<std::filesystem::path> archive_restore_run(Store& store, const std::filesystem::path& archive,
                                                  std::string_view destination, OperationEntry& operation,
                                                  const WorkspaceRegistration& registration) {
  UniqueFd fd = TRY(file_open_read(archive, "open archive"));
  ArchiveInspection inspection = TRY(archive_inspection_build_fd(fd.get(), archive));
  if (!inspection.unityProject)
    return std::unexpected(error_new("archive_project", "This archive does not contain a Unity workspace at its root."));
  Library library = TRY(library_load(store));
  // Comes before extraction, so an archive that fails its recorded digest never reaches the disk
  // as files.
  TRYV(checkpoint_archive_digest_check(library.checkpoints, archive, fd.get()));

  std::filesystem::path resolved = TRY(workspace_destination_resolve(destination, std::nullopt));
  StagingFolder staging =
      TRY(StagingFolder::create(resolved.parent_path(), ".quenlow-restore-", "stage restored workspace"));
  ExtractedDigests digests;
  TRYV(operation_archive_extract(fd.get(), archive, staging.path(), operation, kRestoreSizeLimit, &digests));
  fd.reset();
  // Only failure matters here: a tree without a readable Unity version is not published.
  TRYV(workspace_unity_version_read(staging.path()));
  TRYV(checkpoint_verify(staging.path(), digests, operation));

  // The last point at which a cancel is honoured; after it the commit begins.
  if (operation_cancel_requested(operation)) return std::unexpected(error_cancelled());
  TRYV(operation_commit_begin(operation));
  TRYV(workspace_publish_recorded(staging.path(), resolved, operation));
  // Reached only after publishing has succeeded; each earlier return leaves the staging folder to
  // its destructor.
  staging.keep();

  // Two failures are possible: the call itself may fail, or it may answer a message. The message
  // is reported with the restored path, as the folder is already in place.
  std::optional<std::string> failed = TRY(registration(store, resolved));
  if (failed)
    return std::unexpected(error_new("restore_library", "The workspace was restored at " + path_display(resolved) +
                                                                      ", but could not be added to your library: " + *failed));
  return resolved;
}

namespace {

// "quenlow-YYYYMMDD-HHMMSS-<id>.zip"
bool archive_name_matches(const std::filesystem::path& path, std::string_view id) {
  const std::string name = path.filename().string();
  constexpr std::string_view prefix = "quenlow-########-######-", suffix = ".zip";
  // Comparing lengths first keeps the indexing below in range. The prefix has 24 characters and
  // the suffix 4, so the id "ab12" needs a name of exactly 32. Each # stands for one digit.
  if (id.empty() || name.size() != prefix.size() + id.size() + suffix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const bool fits = prefix[i] == '#' ? name[i] >= '0' && name[i] <= '9' : name[i] == prefix[i];
    if (!fits) return false;
  }
  return std::string_view(name).substr(prefix.size(), id.size()) == id && name.ends_with(suffix);
}

}  // namespace

Result<void> checkpoint_record_forget(Store& store, std::string_view id, bool delete_archive) {
  Library library = TRY(library_load(store));
  const Checkpoint* record = nullptr;
  for (const auto& checkpoint : library.checkpoints)
    if (checkpoint.id == id) {
      record = &checkpoint;
      break;
    }
  if (!record) return std::unexpected(error_new("checkpoint_missing", "That checkpoint is no longer in your Vault."));
  if (delete_archive) {
    std::filesystem::path archive = record->path;
    struct stat st{};
    // A record edited by hand must not turn forgetting into deleting any file.
    if (::stat(archive.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (!archive_name_matches(archive, id))
        return std::unexpected(error_new(
            "checkpoint_archive_name", "Quenlow only deletes checkpoint archives it named itself. " + path_display(archive) +
                                           " was kept; remove the backup from the list without deleting it."));
      // An archive that vanished since the stat counts as deleted, so the record can still go.
      if (::unlink(archive.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(error_from_io("delete checkpoint archive", archive, errno));
    }
  }
  // The update works on the library it is given, not on the copy loaded above, so the record is
  // found again by its id.
  return library_update(store, [&](Library& changed) -> Result<void> {
    std::erase_if(changed.checkpoints, [&](const Checkpoint& checkpoint) { return checkpoint.id == id; });
    return ok();
  });
}

}  // namespace quenlow
