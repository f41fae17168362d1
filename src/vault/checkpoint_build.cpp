#include "vault/checkpoint_build.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "core/ids.hpp"
#include "core/path_within.hpp"
#include "core/text.hpp"
#include "editors/unity_version.hpp"
#include "editors/workspace_unity_lock.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "platform/fs_tree.hpp"
#include "platform/temp_file.hpp"
#include "store/activity.hpp"
#include "transactions/pending_check.hpp"
#include "transactions/workspace_lock.hpp"
#include "archive/archive_inspect.hpp"
#include "vault/archive_pipeline.hpp"
#include "vault/checkpoint_metadata.hpp"
#include "vault/checkpoint_verify.hpp"
#include "archive/thread_guard.hpp"
#include "vault/workspace_files_list.hpp"
#include "archive/zip_reader.hpp"
#include "archive/zip_writer.hpp"

namespace quenlow {

namespace {

int deflate_level(const std::string& compression) {
  if (compression == "none") return 0;
  if (compression == "fast") return 1;
  if (compression == "small") return 9;
  return 6;
}

Result<void> library_checkpoint_add(Store& store, const Checkpoint& record) {
  return library_update(store, [&](Library& library) -> Result<void> {
    library.checkpoints.insert(library.checkpoints.begin(), record);
    activity_add(library, "checkpoint", "Saved a checkpoint of " + record.projectName + ".", record.projectId);
    return ok();
  });
}

Result<ProjectRecord> checkpoint_project_find(const Library& library, std::string_view workspace_id) {
  for (const auto& record : library.projects)
    if (record.id == workspace_id) return record;
  return std::unexpected(error_new("project_missing", "That workspace is no longer in your library."));
}

// The workspace lock, held to the end, and the refusals made under it.
Result<WorkspaceLock> checkpoint_workspace_claim(const std::filesystem::path& workspace) {
  WorkspaceLock workspace_lock = TRY(workspace_lock_acquire(workspace));
  TRYV(transaction_pending_check(workspace));
  TRYV(workspace_unity_lock_check(workspace));
  TRYV(workspace_unity_version_read(workspace));
  return workspace_lock;
}

// The Vault folder, created and in canonical form, never inside the workspace.
Result<std::filesystem::path> checkpoint_vault_prepare(const Preferences& preferences,
                                                       const std::filesystem::path& workspace) {
  const std::filesystem::path configured = preferences.backupDirectory;
  std::error_code ec;
  std::filesystem::create_directories(configured, ec);
  if (ec) return std::unexpected(error_from_io("create vault", configured, ec));
  std::filesystem::path vault = TRY(path_canonical(configured, "locate vault"));
  auto workspace_canonical = path_canonical(workspace);
  if (path_within(vault, workspace_canonical ? *workspace_canonical : workspace))
    return std::unexpected(error_new("vault_inside_project",
                                     "Choose a vault folder outside this workspace before making a checkpoint."));
  return vault;
}

// The written archive read back by the reader a restore uses: the same
// entries, in order, with the names, sizes and checksums that were written,
// and local headers that agree with them.
Result<void> checkpoint_read_back(int fd, const std::vector<ZipWritten>& written) {
  auto failed = [](std::string detail) {
    return std::unexpected(error_new("checkpoint_finish", "The saved archive does not read back: " + detail));
  };
  auto reader = ZipReader::open(fd);
  if (!reader) return failed(reader.error());
  if (reader->entry_count() != written.size())
    return failed("it lists " + std::to_string(reader->entry_count()) + " entries where " +
                  std::to_string(written.size()) + " were written");
  auto more = reader->first();
  for (const ZipWritten& expected : written) {
    if (!more) return failed(more.error());
    if (!*more) return failed("it ends early");
    auto entry = reader->current();
    if (!entry) return failed(entry.error());
    if (entry->stored_name != expected.name || entry->size != expected.size || entry->crc != expected.crc ||
        entry->compressed_size != expected.compressed_size)
      return failed(expected.name + " differs from what was written");
    if (auto opened = reader->open_entry(*entry, true); !opened) return failed(expected.name + ": " + opened.error());
    more = reader->next();
  }
  return ok();
}

struct ArchiveWritten {
  Metadata metadata;
  // The second listing, made while the writer caught up, or nullopt.
  std::optional<Result<std::vector<WorkspaceFile>>> again;
};

// Every entry of the list and then the manifest, through the pipeline, and
// the archive finished and read back while the second listing still runs.
Result<ArchiveWritten> checkpoint_entries_write(ZipWriter& zip, int archive_fd, int level, const std::vector<WorkspaceFile>& listed,
                                                Metadata metadata, const std::filesystem::path& workspace,
                                                const BackupSwitches& switches, OperationEntry& operation,
                                                uint64_t total) {
  ArchiveWritten out;
  {
    // Gone (its threads joined) before `out` is handed back.
    ArchivePipeline pipeline(zip, level, listed, operation);
    TRYV(pipeline.start());
    // The second listing, which catches a file saved during the run: it
    // starts once every file has been read, beside the writing.
    TRYV(pipeline.after_reading(metadata, [&] {
      auto thrown =
          thread_body_guard([&] { out.again = workspace_files_list(workspace, switches, operation, /*paths=*/false); });
      if (thrown) out.again = std::unexpected(std::move(*thrown));
    }));
    uint64_t written = 0;
    uint64_t reported_at = 0;
    for (const WorkspaceFile& entry : listed) {
      if (operation_cancel_requested(operation)) return std::unexpected(error_cancelled());
      if (entry.directory) {
        TRYV(pipeline.folder(entry.relative + "/"));
        continue;
      }
      TRYV(pipeline.next_file(written, total, reported_at));
    }
    out.metadata = TRY(pipeline.manifest());
    if (auto finished = zip.finish(); !finished) return std::unexpected(error_new("checkpoint_finish", finished.error()));
    TRYV(checkpoint_read_back(archive_fd, zip.entries()));
  }
  return out;
}

Result<void> checkpoint_listing_recheck(const std::vector<WorkspaceFile>& listed,
                                        std::optional<Result<std::vector<WorkspaceFile>>> again,
                                        const std::filesystem::path& workspace, const BackupSwitches& switches,
                                        OperationEntry& operation) {
  if (!again) again = workspace_files_list(workspace, switches, operation, /*paths=*/false);
  if (!*again) return std::unexpected(std::move(again->error()));
  if (!file_lists_equal(listed, **again))
    return std::unexpected(
        error_new("workspace_changed", "Workspace files changed during this checkpoint. Retry after saving your work."));
  return ok();
}

struct Sealed {
  std::string sha256;
  uint64_t bytes = 0;
};

// On the disk, with its digest (taken as it was written) and size.
Result<Sealed> checkpoint_seal(ZipWriter& zip, const TempFile& temp, const std::filesystem::path& archive) {
  if (::fdatasync(temp.fd()) != 0) return std::unexpected(error_from_io("flush checkpoint", archive, errno));
  auto digest = zip.digest();
  if (!digest) return std::unexpected(error_from_io("read checksum", temp.path(), digest.error()));
  struct stat st{};
  if (::fstat(temp.fd(), &st) != 0) return std::unexpected(error_from_io("inspect checkpoint", archive, errno));
  return Sealed{std::move(*digest), static_cast<uint64_t>(st.st_size)};
}

// The commit step: the archive takes its final name, never replacing one.
// The operation's record names the archive first: a kill after the rename
// leaves an archive that the interrupted record points to, never one that
// nothing names (its name is final, so no sweep takes it).
Result<void> checkpoint_publish(TempFile& temp, const std::filesystem::path& archive, const std::filesystem::path& vault,
                                OperationEntry& operation) {
  if (operation_cancel_requested(operation)) return std::unexpected(error_cancelled());
  TRYV(operation_commit_begin(operation));
  // A failed save keeps the name in memory: it is taken back then too, or
  // the failed record would offer an archive that was never made.
  auto published = operation_result_path_set(operation, archive);
  if (published) published = temp.publish(archive, "save checkpoint", /*replace=*/false, /*flush_folder=*/false);
  if (!published) {
    (void)operation_result_path_set(operation, std::nullopt);
    return published;
  }
  // Best effort: once renamed the checkpoint exists, and failing now would
  // leave it out of the index.
  folder_sync(vault);
  return ok();
}

}  // namespace

std::string checkpoint_archive_name(std::chrono::system_clock::time_point started, std::string_view id) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(started);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  return "quenlow-" + std::string(stamp) + "-" + std::string(id) + ".zip";
}

Result<std::filesystem::path> checkpoint_build(Store& store, std::string_view workspace_id, std::string_view label,
                                               OperationEntry& operation, bool pre_migration) {
  if (utf8_length(label) > kCheckpointLabelLimit)
    return std::unexpected(error_new("checkpoint_label", "Checkpoint labels can contain at most 120 characters."));
  Library library = TRY(library_load(store));
  const ProjectRecord project = TRY(checkpoint_project_find(library, workspace_id));
  const std::filesystem::path workspace = project.path;
  WorkspaceLock workspace_lock = TRY(checkpoint_workspace_claim(workspace));

  Preferences preferences = library.preferences;
  if (pre_migration) {
    preferences.backupExcludePackages = false;
    preferences.backupExcludeGit = false;
  }
  const BackupSwitches switches{preferences.backupExcludePackages, preferences.backupExcludeGit,
                                preferences.backupExcludeGenerated};
  const std::filesystem::path vault = TRY(checkpoint_vault_prepare(preferences, workspace));
  const std::string id = id_generate();
  const std::filesystem::path archive = vault / checkpoint_archive_name(std::chrono::system_clock::now(), id);
  TempFile temp = TRY(TempFile::create(vault, TempMode::shared, "stage checkpoint"));

  std::vector<WorkspaceFile> listed = TRY(workspace_files_list(workspace, switches, operation));
  uint64_t total = 0;
  for (const auto& entry : listed)
    if (!entry.directory) total += entry.size;
  TRYV(operation_progress_set(operation, "archiving", 0, total, 0, "Collecting your workspace"));

  auto zip = ZipWriter::open(temp.fd());
  if (!zip) return std::unexpected(error_new("checkpoint_zip", zip.error()));
  Metadata base;
  base.schemaVersion = 1;
  base.projectName = project.name;
  base.excludedPackages = switches.excludePackages;
  base.excludedGit = switches.excludeGit;
  base.excludedGenerated = switches.excludeGenerated;
  ArchiveWritten written = TRY(checkpoint_entries_write(*zip, temp.fd(), deflate_level(preferences.backupCompression), listed,
                                                        std::move(base), workspace, switches, operation, total));
  TRYV(checkpoint_listing_recheck(listed, std::move(written.again), workspace, switches, operation));
  const Sealed sealed = TRY(checkpoint_seal(*zip, temp, archive));
  TRYV(checkpoint_publish(temp, archive, vault, operation));

  Checkpoint record;
  record.id = id;
  record.projectId = project.id;
  record.projectName = project.name;
  record.path = path_display(archive);
  record.createdAt = written.metadata.createdAt;
  record.label = unicode_trim(label);
  record.bytes = sealed.bytes;
  record.excludedPackages = switches.excludePackages;
  record.sha256 = sealed.sha256;
  if (auto added = library_checkpoint_add(store, record); !added)
    return std::unexpected(error_new("checkpoint_index", "The archive was saved at " + path_display(archive) +
                                                                       ", but could not be added to your Vault: " +
                                                                       added.error().message));
  return archive;
}

}  // namespace quenlow
