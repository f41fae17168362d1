/*
 * Walks a ZIP's entries once, without reading their data, and either refuses the archive at the
 * first failed check or returns its paths, declared sizes and a few flags. The path-based build
 * opens the file and hands its descriptor to the other, which does the work. Each sanitized name
 * feeds the state check, the duplicate check and the flags.
 */
#include "archive/archive_inspect.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include "core/text.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "archive/zip_reader.hpp"

namespace quenlow {

Result<std::filesystem::path> archive_name_sanitize(std::string_view name) { return relative_path_sanitize(name); }

namespace {

AppError workspace_state_error() {
  return error_new("archive_workspace_state",
                   "This archive includes Quenlow runtime or transaction state. Restore project content without that "
                   "state; only the checkpoint integrity manifest is supported.");
}

// Only the manifest and the bare ".quenlow/" folder entry may come from ".quenlow".
Result<void> state_entry_check(const ZipEntry& entry, std::string_view text) {
  // Without a slash, find gives npos and the whole text is the first component. Lower-casing
  // catches ".Quenlow/checkpoint.json", which then fails the exact match below and is refused.
  std::string_view first = text.substr(0, text.find('/'));
  if (ascii_lower(first) != ".quenlow") return ok();
  if (text == ".quenlow" && entry.folder()) return ok();
  if (text == kCheckpointManifestName) return ok();
  return std::unexpected(workspace_state_error());
}

}  // namespace

// `archive` only labels errors and fills the reported path; the bytes come from `fd`, whose file
// offset this moves.
Result<ArchiveInspection> archive_inspection_build_fd(int fd, const std::filesystem::path& archive) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(error_from_io("inspect archive", archive, errno));
  ArchiveInspection out;
  out.path = path_display(archive);
  out.compressedBytes = static_cast<uint64_t>(st.st_size);
  // What opens like a file but is none (a device, or a /proc file with no
  // end to seek to) is no archive, whatever its bytes.
  if (!S_ISREG(st.st_mode) || ::lseek(fd, 0, SEEK_END) < 0)
    return std::unexpected(
        error_new("archive_format", "invalid Zip archive: " + path_display(archive) + " is not a regular file"));

  auto reader = ZipReader::open(fd);
  if (!reader) return std::unexpected(error_new("archive_format", reader.error()));
  // Checked before the reserves below, so the declared count cannot drive a huge allocation.
  if (reader->entry_count() > kArchiveEntryLimit)
    return std::unexpected(error_new("archive_size", "This archive contains too many entries."));
  out.entries.reserve(reader->entry_count());

  std::unordered_set<std::string> keys;
  keys.reserve(reader->entry_count());
  bool assets = false, version = false;
  // `more` has three states: an error, false at the end, or true with an entry to read.
  auto more = reader->first();
  while (true) {
    if (!more) return std::unexpected(archive_entry_error(more.error()));
    if (!*more) break;
    auto entry = reader->current();
    if (!entry) return std::unexpected(archive_entry_error(entry.error()));
    // Opening comes before the name checks, so an entry that cannot be opened is reported as such
    // even if its name is bad too.
    if (auto opened = reader->open_entry(*entry, true); !opened) return std::unexpected(archive_entry_error(opened.error()));
    reader->close_entry();

    std::filesystem::path safe = TRY(archive_name_sanitize(entry->name));
    if (entry->symlink()) return std::unexpected(error_new("archive_symlink", "This archive contains symbolic links."));
    std::string text = safe.generic_string();
    TRYV(state_entry_check(*entry, text));
    // "Assets/A.txt" and "assets/a.txt" give the same key, so the second insert fails.
    if (!keys.insert(unicode_lower(text)).second)
      return std::unexpected(error_new("archive_duplicate", "The archive contains paths that collide on Windows."));
    // Unsigned addition wraps, so a sum smaller than the old total means overflow.
    if (out.bytes + entry->size < out.bytes)
      return std::unexpected(error_new("archive_size", "The archive size overflowed."));
    out.bytes += entry->size;
    // The slash keeps "AssetsOld/x" from counting as project content.
    assets = assets || text == "Assets" || text.starts_with("Assets/");
    version = version || text == "ProjectSettings/ProjectVersion.txt";
    out.hasIntegrityManifest = out.hasIntegrityManifest || text == kCheckpointManifestName;
    out.entries.push_back(std::move(text));
    more = reader->next();
  }
  // Folder entries are counted too, since they join the same list.
  out.fileCount = out.entries.size();
  out.unityProject = assets && version;
  return out;
}

Result<ArchiveInspection> archive_inspection_build(const std::filesystem::path& archive) {
  UniqueFd fd = TRY(file_open_read(archive, "open archive"));
  return archive_inspection_build_fd(fd.get(), archive);
}

}  // namespace quenlow
