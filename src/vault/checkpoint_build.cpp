#include "vault/checkpoint_build.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <ctime>
#include <deque>
#include <thread>

#include "core/ids.hpp"
#include "core/text.hpp"
#include "editors/workspace_unity_lock.hpp"
#include "projects/unity_version.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "platform/fs_tree.hpp"
#include "store/activity.hpp"
#include "transactions/pending_check.hpp"
#include "transactions/workspace_lock.hpp"
#include "vault/archive_inspect.hpp"
#include "vault/checkpoint_metadata.hpp"
#include "vault/checkpoint_verify.hpp"
#include "vault/deflate_pool.hpp"
#include "vault/progress_throttle.hpp"
#include "vault/workspace_files_list.hpp"
#include "vault/zip_writer.hpp"

namespace quenlow {

namespace {

constexpr std::size_t kReadPiece = 131072;
constexpr std::size_t kDeflatePiece = 1u << 20;  // what one worker compresses at a time
constexpr std::size_t kDictionary = 32768;
constexpr uint64_t kProgressBytes = 1u << 20;
constexpr uint32_t kFileMode = 0100644;
// Folders need the search bit, or unzip tools make folders nobody can enter.
constexpr uint32_t kFolderMode = 040755;

int deflate_level(const std::string& compression) {
  if (compression == "none") return 0;
  if (compression == "fast") return 1;
  if (compression == "small") return 9;
  return 6;
}

// The archive under its temporary name; removed unless published.
struct TempArchive {
  std::filesystem::path path;
  UniqueFd fd;
  ~TempArchive() {
    fd.reset();
    if (!path.empty()) ::unlink(path.c_str());
  }
};

Result<void> temp_archive_create(TempArchive& temp, const std::filesystem::path& vault) {
  for (int attempt = 0; attempt < 65536; ++attempt) {
    std::string name = TRY(temp_name_draw());
    std::filesystem::path candidate = vault / name;
    int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      temp.path = candidate;
      temp.fd.reset(fd);
      return ok();
    }
    if (errno != EEXIST) return std::unexpected(error_from_io("stage checkpoint", vault, errno));
  }
  return std::unexpected(error_from_io_text("stage checkpoint", vault, "too many temporary files exist"));
}

// Writes entries in list order while their data is compressed on the workers.
class ArchivePipeline {
 public:
  ArchivePipeline(ZipWriter& zip, int level)
      : zip_(zip), level_(level), pool_(level, std::max(1u, std::thread::hardware_concurrency())),
        limit_(2 * pool_.threads() + 2) {}

  Result<void> folder(std::string name) {
    Pending item;
    item.folder = true;
    item.name = std::move(name);
    return push(std::move(item));
  }

  // One piece of a file entry; the first names the entry, the last ends it.
  Result<void> piece(std::shared_ptr<DeflatePiece> piece, bool first, std::string name, bool zip64, std::string_view write_code) {
    Pending item;
    item.first = first;
    item.name = std::move(name);
    item.zip64 = zip64;
    item.size = piece->data.size();
    item.write_code = write_code;
    item.piece = piece;
    pool_.submit(std::move(piece));
    return push(std::move(item));
  }

  Result<void> drain() {
    while (!pending_.empty()) TRYV(write_front());
    return ok();
  }

 private:
  struct Pending {
    bool folder = false;
    bool first = false;
    bool zip64 = false;
    std::string name;
    uint64_t size = 0;
    std::string_view write_code = "checkpoint_write";
    std::shared_ptr<DeflatePiece> piece;
  };

  Result<void> push(Pending item) {
    pending_.push_back(std::move(item));
    while (pending_.size() > limit_) TRYV(write_front());
    return ok();
  }

  Result<void> write_front() {
    Pending item = std::move(pending_.front());
    pending_.pop_front();
    auto zip_error = [](std::string_view code, std::string text) { return error_new_formatted(code, std::move(text)); };
    if (item.folder) {
      if (auto done = zip_.folder(item.name, kFolderMode); !done) return std::unexpected(zip_error("checkpoint_zip", done.error()));
      return ok();
    }
    DeflatePiece& piece = *item.piece;
    piece.wait();
    if (piece.failed) return std::unexpected(zip_error(item.write_code, "Could not compress " + item.name));
    if (item.first) {
      if (auto begun = zip_.begin_raw(item.name, kFileMode, level_ == 0 ? 0 : Z_DEFLATED, level_, item.zip64); !begun)
        return std::unexpected(zip_error("checkpoint_zip", begun.error()));
      crc_ = crc32(0L, Z_NULL, 0);
      size_ = 0;
    }
    if (auto written = zip_.write(piece.output.data(), piece.output.size()); !written)
      return std::unexpected(zip_error(item.write_code, written.error()));
    crc_ = crc32_combine64(crc_, piece.crc, static_cast<z_off64_t>(item.size));
    size_ += item.size;
    if (piece.last) {
      if (auto ended = zip_.end_raw(size_, static_cast<uint32_t>(crc_)); !ended)
        return std::unexpected(zip_error(item.write_code, ended.error()));
    }
    return ok();
  }

  ZipWriter& zip_;
  int level_;
  DeflatePool pool_;
  std::size_t limit_;
  std::deque<Pending> pending_;
  uLong crc_ = 0;
  uint64_t size_ = 0;
};

using Digest = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string digest_hex(EVP_MD_CTX* digest) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(digest, out, &size);
  return hex_lower(out, size);
}

struct Archiving {
  ArchivePipeline& pipeline;
  OperationEntry& operation;
  uint64_t total = 0;  // T
  uint64_t read = 0;   // B
  uint64_t reported_at = 0;
  ProgressThrottle throttle;

  // Reads the file once: each piece is hashed and handed to the pipeline.
  Result<std::string> file(const WorkspaceFile& entry) {
    UniqueFd fd(::open(entry.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(error_from_io("open checkpoint file", entry.path, errno));
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Digest digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
      return std::unexpected(error_from_io_text("read checkpoint file", entry.path, "SHA-256 is not available"));

    bool zip64 = entry.size >= (uint64_t{1} << 32);
    bool first = true;
    auto piece = std::make_shared<DeflatePiece>();
    piece->data.reserve(kDeflatePiece + kReadPiece);
    for (;;) {
      if (operation_cancel_requested(operation)) return std::unexpected(operation_cancelled_error());
      std::size_t at = piece->data.size();
      piece->data.resize(at + kReadPiece);
      ssize_t n = ::read(fd.get(), piece->data.data() + at, kReadPiece);
      if (n < 0) {
        piece->data.resize(at);
        if (errno == EINTR) continue;
        return std::unexpected(error_from_io("read checkpoint file", entry.path, errno));
      }
      piece->data.resize(at + static_cast<std::size_t>(n));
      if (n == 0) break;
      EVP_DigestUpdate(digest.get(), piece->data.data() + at, static_cast<std::size_t>(n));
      read += static_cast<uint64_t>(n);
      if (piece->data.size() >= kDeflatePiece) {
        auto next = std::make_shared<DeflatePiece>();
        next->data.reserve(kDeflatePiece + kReadPiece);
        if (piece->data.size() >= kDictionary)
          next->dictionary.assign(piece->data.end() - kDictionary, piece->data.end());
        TRYV(pipeline.piece(std::move(piece), first, entry.relative, zip64, "checkpoint_write"));
        first = false;
        piece = std::move(next);
      }
      if (read - reported_at >= kProgressBytes && throttle.due()) {
        reported_at = read;
        TRYV(operation_progress_set_formatted(operation, "archiving", read, total, read, "Saving " + entry.relative));
      }
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(error_from_io("recheck checkpoint file", entry.path, errno));
    auto modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (static_cast<uint64_t>(st.st_size) != entry.size || !entry.modified || *entry.modified != modified ||
        !S_ISREG(st.st_mode))
      return std::unexpected(error_new_formatted(
          "workspace_changed", entry.relative + " changed while it was being saved. Close Unity and retry."));
    piece->last = true;
    TRYV(pipeline.piece(std::move(piece), first, entry.relative, zip64, "checkpoint_write"));
    if (throttle.due())
      TRYV(operation_progress_set_formatted(operation, "archiving", read, total, read, "Saved " + entry.relative));
    return digest_hex(digest.get());
  }
};

bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto a = inner.begin();
  for (auto b = outer.begin(); b != outer.end(); ++b, ++a) {
    if (b->empty()) continue;  // a trailing separator
    if (a == inner.end() || *a != *b) return false;
  }
  return true;
}

Result<void> library_checkpoint_add(Store& store, const Checkpoint& record) {
  return library_update(store, [&](Library& library) -> Result<void> {
    library.checkpoints.insert(library.checkpoints.begin(), record);
    activity_add(library, "checkpoint", "Saved a checkpoint of " + record.projectName + ".", record.projectId);
    return ok();
  });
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
  const ProjectRecord* project = nullptr;
  for (const auto& record : library.projects)
    if (record.id == workspace_id) {
      project = &record;
      break;
    }
  if (!project) return std::unexpected(error_new("project_missing", "That workspace is no longer in your library."));
  const std::filesystem::path workspace = project->path;

  WorkspaceLock workspace_lock = TRY(workspace_lock_acquire(workspace));
  TRYV(transaction_pending_check(workspace));
  TRYV(workspace_unity_lock_check(workspace));
  TRYV(workspace_unity_version_read(workspace));

  Preferences preferences = library.preferences;
  if (pre_migration) {
    preferences.backupExcludePackages = false;
    preferences.backupExcludeGit = false;
  }
  const BackupSwitches switches{preferences.backupExcludePackages, preferences.backupExcludeGit,
                                preferences.backupExcludeGenerated};

  const std::filesystem::path configured = preferences.backupDirectory;
  std::error_code ec;
  std::filesystem::create_directories(configured, ec);
  if (ec) return std::unexpected(error_from_io("create vault", configured, ec));
  std::filesystem::path vault = TRY(path_canonical(configured, "locate vault"));
  auto workspace_canonical = path_canonical(workspace);
  if (path_within(vault, workspace_canonical ? *workspace_canonical : workspace))
    return std::unexpected(error_new("vault_inside_project",
                                     "Choose a vault folder outside this workspace before making a checkpoint."));

  const std::string id = id_generate();
  const std::filesystem::path archive = vault / checkpoint_archive_name(std::chrono::system_clock::now(), id);
  TempArchive temp;
  TRYV(temp_archive_create(temp, vault));

  std::vector<WorkspaceFile> listed = TRY(workspace_files_list(workspace, switches, operation));
  uint64_t total = 0;
  for (const auto& entry : listed)
    if (!entry.directory) total += entry.size;
  TRYV(operation_progress_set(operation, "archiving", 0, total, 0, "Collecting your workspace"));

  auto zip = ZipWriter::open(temp.fd.get());
  if (!zip) return std::unexpected(error_new_formatted("checkpoint_zip", zip.error()));
  const int level = deflate_level(preferences.backupCompression);
  Metadata metadata;
  {
    ArchivePipeline pipeline(*zip, level);
    Archiving archiving{pipeline, operation, total};
    for (const WorkspaceFile& entry : listed) {
      if (operation_cancel_requested(operation)) return std::unexpected(operation_cancelled_error());
      if (entry.directory) {
        TRYV(pipeline.folder(entry.relative + "/"));
        continue;
      }
      metadata.files[entry.relative] = TRY(archiving.file(entry));
    }
    metadata.schemaVersion = 1;
    metadata.projectName = project->name;
    metadata.createdAt = timestamp_now();
    metadata.excludedPackages = switches.excludePackages;
    metadata.excludedGit = switches.excludeGit;
    metadata.excludedGenerated = switches.excludeGenerated;
    std::string manifest = checkpoint_metadata_write(metadata);
    auto piece = std::make_shared<DeflatePiece>();
    piece->data.assign(manifest.begin(), manifest.end());
    piece->last = true;
    TRYV(pipeline.piece(std::move(piece), true, std::string(kCheckpointManifestName), false, "checkpoint_metadata"));
    TRYV(pipeline.drain());
  }
  if (auto finished = zip->finish(); !finished) return std::unexpected(error_new_formatted("checkpoint_finish", finished.error()));

  std::vector<WorkspaceFile> again = TRY(workspace_files_list(workspace, switches, operation));
  if (!file_lists_equal(listed, again))
    return std::unexpected(
        error_new("workspace_changed", "Workspace files changed during this checkpoint. Retry after saving your work."));

  if (::fdatasync(temp.fd.get()) != 0) return std::unexpected(error_from_io("flush checkpoint", archive, errno));
  std::string sha256 = TRY(descriptor_checksum_compute(temp.fd.get(), temp.path));
  struct stat st{};
  if (::fstat(temp.fd.get(), &st) != 0) return std::unexpected(error_from_io("inspect checkpoint", archive, errno));

  if (operation_cancel_requested(operation)) return std::unexpected(operation_cancelled_error());
  TRYV(operation_commit_begin(operation));
  if (std::error_code renamed = path_rename_noreplace(temp.path, archive))
    return std::unexpected(error_from_persist("save checkpoint", archive, renamed.value()));
  temp.path.clear();
  folder_sync(vault);

  Checkpoint record;
  record.id = id;
  record.projectId = project->id;
  record.projectName = project->name;
  record.path = path_display(archive);
  record.createdAt = metadata.createdAt;
  record.label = unicode_trim(label);
  record.bytes = static_cast<uint64_t>(st.st_size);
  record.excludedPackages = switches.excludePackages;
  record.sha256 = sha256;
  if (auto added = library_checkpoint_add(store, record); !added)
    return std::unexpected(error_new_formatted("checkpoint_index", "The archive was saved at " + path_display(archive) +
                                                                       ", but could not be added to your Vault: " +
                                                                       added.error().message));
  return archive;
}

}  // namespace quenlow
