/*
 * Keeps the library's list of package folders on disk: adds one, removes one, or scans a folder
 * and adds what it finds. Registration resolves the path and checks the manifest before it opens
 * the library update, so a bad package changes nothing. The scan first collects candidates, then
 * sends each through local_package_register, so scanned and single folders meet the same checks,
 * and sorts the outcomes into imported, existing and failed.
 */
#include "catalog/local_packages.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "catalog/listing.hpp"
#include "catalog/package_manifest.hpp"
#include "core/text.hpp"
#include "files/metadata_read.hpp"

namespace quenlow {

namespace {

namespace fs = std::filesystem;

// Resolves links and relative parts, which needs the folder to exist. The error_code form returns
// a failure as a Result instead of throwing.
Result<std::string> local_package_canonical(std::string_view path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) return std::unexpected(error_from_io("locate local package", fs::path(std::string(path)), ec));
  return canonical.string();
}

// stat follows links, so a package.json that links to a regular file counts. A failing stat counts
// as no manifest.
bool manifest_file_at(const fs::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool listed(const Library& library, const std::string& canonical) {
  return std::ranges::find(library.localPackages, canonical) != library.localPackages.end();
}

}  // namespace

Result<void> local_package_register(Store& store, std::string_view path) {
  std::string canonical = TRY(local_package_canonical(path));
  json::Value value = TRY(metadata_json_read(fs::path(canonical) / "package.json"));
  // The reader refuses anything but an object, naming the kind it found.
  auto manifest = package_manifest_deserialize(value);
  if (!manifest) return std::unexpected(error_new("package_manifest", manifest.error().message));
  TRY(package_manifest_validate(*manifest));
  // Linux paths are arbitrary bytes, so a folder that exists and holds a valid manifest can still
  // fail here.
  if (!utf8_is_valid(canonical)) return std::unexpected(error_new("path_encoding", "The package path is not Unicode."));
  // The duplicate test runs inside the update, against the very library being changed, so
  // registering a folder twice adds one entry.
  return library_update(store, [&](Library& library) -> Result<void> {
    if (!listed(library, canonical)) library.localPackages.push_back(canonical);
    return ok();
  });
}

// The text is not made canonical, so an entry whose folder is gone can still be removed. A path
// that reaches the folder through a link matches nothing.
Result<void> local_package_unregister(Store& store, std::string_view path) {
  return library_update(store, [&](Library& library) -> Result<void> {
    library.localPackages.erase(path);
    return ok();
  });
}

Result<ImportResult> local_package_folder_scan(Store& store, std::string_view folder) {
  const fs::path root{std::string(folder)};
  std::vector<fs::path> candidates;
  // A root that is a package itself ends the search; its subfolders are not looked at.
  if (manifest_file_at(root / "package.json")) {
    candidates.push_back(root);
  } else {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return std::unexpected(error_from_io("inspect package folder", root, ec));
    std::size_t seen = 0;
    // Every entry counts toward the limit, plain files and links included. A failed increment ends
    // the loop, and the test after it reports the error.
    for (; it != fs::directory_iterator() && seen < kLocalScanEntryLimit; it.increment(ec), ++seen) {
      if (ec) break;
      std::error_code entry_ec;
      // A linked folder is not a candidate: only real subfolders are scanned.
      if (it->is_symlink(entry_ec) || entry_ec) continue;
      // This call resets entry_ec, so each of the two calls needs its own test. An entry that
      // cannot be examined is skipped without failing the scan.
      if (!it->is_directory(entry_ec) || entry_ec) continue;
      if (manifest_file_at(it->path() / "package.json")) candidates.push_back(it->path());
    }
    if (ec) return std::unexpected(error_from_io("inspect package folder", root, ec));
  }

  ImportResult result;
  for (const auto& candidate : candidates) {
    // Loaded anew for each candidate, because the registration before it may have changed the
    // library. It must also happen before this candidate registers: afterwards a new folder would
    // look like one already listed.
    Library library = TRY(library_load(store));
    // Only for the report; registration gets the path's original bytes.
    std::string text = utf8_sanitize(candidate.string());
    auto canonical = local_package_canonical(candidate.string());
    bool was_listed = canonical && listed(library, *canonical);
    // One failure does not stop the rest, and folders registered earlier stay in the library.
    if (auto registered = local_package_register(store, candidate.string()); !registered) {
      result.failed.push_back(ImportFailure{.path = text, .message = registered.error().message});
    } else if (was_listed) {
      result.existing.push_back(text);
    } else {
      result.imported.push_back(text);
    }
  }
  // An empty search succeeds as a call and carries its message as a failed entry for the root.
  if (result.imported.empty() && result.existing.empty() && result.failed.empty()) {
    result.failed.push_back(ImportFailure{.path = utf8_sanitize(root.string()), .message = std::string(kLocalScanNothingFound)});
  }
  return result;
}

}  // namespace quenlow
