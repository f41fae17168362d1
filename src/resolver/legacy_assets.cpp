/*
 * Works out which workspace paths a package selection makes obsolete, and digests the state of
 * given paths. legacy_assets_find sends each declared entry one of three ways: an embedded folder
 * under Packages, a plain path under Assets, or a GUID. GUIDs are only gathered at first, so that
 * one walk of Assets can resolve them together. A failure on the way returns an error in place of
 * a partial list. legacy_assets_fingerprint works on its own from paths handed in, so digests
 * taken at two times can be compared.
 */
#include "resolver/legacy_assets.hpp"

#include <set>
#include <system_error>

#include "core/path_within.hpp"
#include "core/text.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "files/metadata_read.hpp"
#include "transactions/workspace_path_link_check.hpp"

namespace quenlow {
namespace {

namespace fs = std::filesystem;

std::string trimmed(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

// A GUID value: a JSON text, trimmed; any other value is no GUID.
std::string guid_of(const json::Value& value) { return value.is_string() ? trimmed(value.get_ref<const std::string&>()) : ""; }

// Empty text passes, so the caller checks the length first.
bool hex_digits(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::vector<std::string> components_of(const fs::path& rel) {
  std::vector<std::string> parts;
  for (const auto& part : rel) parts.push_back(part.native());
  return parts;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += '/';
    text += parts[i];
  }
  return text;
}

bool exists_no_follow(const fs::path& path) { return path_entry_read(path).has_value(); }

// The text of a failed folder walk: the path and the system's error.
std::string walk_text(const fs::path& path, const std::error_code& ec) {
  return "Could not walk " + path_display(path) + ": " + ec.message();
}

AppError package_folder_rule_error() {
  return error_new("legacy_package_folder",
                   "A legacy package removal must name an unselected package folder, not a manifest, active package "
                   "or nested path.");
}

// Accepts just a folder directly under Packages, declared in legacyFolders without a GUID and not
// itself selected; Packages/old.tool/Editor is refused for its third part. The folder must then
// prove its identity through the name in its package.json, so that unrelated files under the same
// folder name are kept.
Result<void> embedded_package_add(const fs::path& workspace, const std::vector<std::string>& parts, bool from_folders,
                                  const std::string& guid, const std::map<std::string, Candidate>& selection,
                                  std::set<std::string>& found) {
  const std::string folder = parts.size() == 2 && utf8_is_valid(parts[1]) ? parts[1] : std::string();
  if (!from_folders || parts.size() != 2 || !package_id_valid(folder) || folder == "packages-lock.json" ||
      folder == "vpm-manifest.json" || folder == "manifest.json" || selection.contains(folder) || !guid.empty()) {
    return std::unexpected(package_folder_rule_error());
  }
  const std::string rel = "Packages/" + folder;
  TRYV(workspace_path_link_check(workspace, rel));
  auto entry = path_entry_read(workspace / rel);
  if (!entry) return {};
  bool matches = false;
  if (entry->kind == EntryKind::directory) {
    json::Value manifest = TRY(metadata_json_read(workspace / rel / "package.json"));
    auto name = manifest.is_object() ? manifest.find("name") : manifest.end();
    matches = name != manifest.end() && name->is_string() && name->get_ref<const std::string&>() == folder;
  }
  if (!matches) {
    return std::unexpected(error_new("legacy_package_folder",
                                     "The legacy package folder does not contain a matching package manifest. Its "
                                     "files were kept."));
  }
  found.insert(rel);
  return {};
}

Result<void> guid_walk(const fs::path& workspace, const std::set<std::string>& wanted, std::set<std::string>& found) {
  const fs::path assets = workspace / "Assets";
  TRYV(workspace_path_link_check(workspace, "Assets"));
  std::error_code ec;
  // Without options the iterator does not enter linked folders, and it reports a folder it may not
  // read as an error, so an unreadable folder cannot pass unnoticed.
  fs::recursive_directory_iterator it(assets, fs::directory_options::none, ec);
  if (ec) return std::unexpected(error_new("legacy_scan", walk_text(assets, ec)));
  std::size_t entries = 1;  // the Assets folder itself
  auto limit_error = [] {
    return error_new("legacy_limit",
                     "The legacy asset review exceeds the 200,000 entry limit. No partial removal plan was created.");
  };
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // The count starts at 1, so 199,999 entries below Assets pass and the next one is refused.
    if (++entries > kLegacyWalkEntriesMax) return std::unexpected(limit_error());
    const fs::path& path = it->path();
    const std::string name = path.filename().native();
    // For Tree.prefab.meta the last dot is at 11, which leaves Tree.prefab as the asset's name
    // further down. A file called just .meta has its dot at 0 and is skipped.
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "meta") != 0) continue;
    auto info = path_entry_read(path);
    if (!info) return std::unexpected(error_new("legacy_scan", walk_text(path, info.error())));
    if (info->kind != EntryKind::file) continue;  // folders and links are never read through
    if (info->size > kLegacyMetaBytesMax) {
      return std::unexpected(error_new("legacy_scan",
                                       "An asset metadata file exceeds the 1 MB review limit. No partial removal plan "
                                       "was created."));
    }
    // The size was checked above, but the file may grow before it is read, so the read has its own
    // bound.
    auto text = file_read_limited(
        path, kLegacyMetaBytesMax,
        [&] { return error_from_io_text("read asset GUID", path, "the file grew past the review limit"); },
        "read asset GUID");
    if (!text) return std::unexpected(text.error());
    if (!utf8_is_valid(*text)) return std::unexpected(error_from_io_text("read asset GUID", path, "stream did not contain valid UTF-8"));
    std::string_view rest(*text);
    std::string guid;
    bool seen = false;
    // The first line that starts with guid: settles the value and ends the search; an indented one
    // does not count. The line "guid: 0AF" with a carriage return gives "0af", in lower case
    // because wanted holds lower-case GUIDs.
    while (!rest.empty() && !seen) {
      auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.starts_with("guid:")) {
        guid = ascii_lower(trimmed(line.substr(5)));
        seen = true;
      }
    }
    if (!seen || !wanted.contains(guid)) continue;
    const fs::path asset = path.parent_path() / name.substr(0, dot);
    if (!exists_no_follow(asset)) continue;
    found.insert(asset.lexically_relative(workspace).generic_string());
  }
  // A failed increment turns the iterator into the end iterator, so the loop can finish on an
  // error. Without this test a walk cut short would pass for a complete one.
  if (ec) return std::unexpected(error_new("legacy_scan", walk_text(assets, ec)));
  return {};
}

}  // namespace

Result<std::vector<std::string>> legacy_assets_find(const fs::path& workspace,
                                                    const std::map<std::string, Candidate>& selection) {
  std::set<std::string> found;
  std::set<std::string> wanted;
  for (const auto& [id, candidate] : selection) {
    const PackageManifest& manifest = candidate.manifest;
    for (bool from_folders : {false, true}) {
      for (const auto& [text, value] : from_folders ? manifest.legacyFolders : manifest.legacyFiles) {
        const fs::path rel = TRY(relative_path_sanitize(text));
        const std::vector<std::string> parts = components_of(rel);
        const std::string guid = guid_of(value);
        if (parts.front() == "Packages") {
          TRYV(embedded_package_add(workspace, parts, from_folders, guid, selection, found));
        } else if (parts.front() == "Assets" && parts.size() >= 2) {
          // With a 32-digit GUID the declared path is not looked up at all, and the asset is found
          // wherever it now lies under Assets. An entry without a GUID, or with a value that is no
          // text, goes by its path. Any other length, such as 31, is an error.
          if (guid.size() == 32) {
            if (!hex_digits(guid)) {
              return std::unexpected(
                  error_new("legacy_guid", manifest.name + " declares an invalid legacy asset GUID."));
            }
            wanted.insert(ascii_lower(guid));
          } else if (guid.empty()) {
            const std::string path = joined(parts);
            // A link is refused here rather than looked through: its target is
            // not the workspace's to remove.
            TRYV(workspace_path_link_check(workspace, path));
            if (exists_no_follow(workspace / path)) found.insert(path);
          } else {
            return std::unexpected(
                error_new("legacy_guid", manifest.name + " declares an invalid legacy asset GUID."));
          }
        } else {
          // Assets by itself also ends here, because a path needs at least two parts.
          return std::unexpected(
              error_new("legacy_asset", manifest.name + " declares a legacy removal outside an Assets subfolder."));
        }
      }
    }
  }
  if (!wanted.empty()) {
    std::set<std::string> by_guid;
    TRYV(guid_walk(workspace, wanted, by_guid));
    for (const auto& path : by_guid) {
      TRYV(workspace_path_link_check(workspace, path));
      found.insert(path);
    }
  }
  // A path inside another found path goes with it.
  std::vector<std::string> kept;
  for (const auto& path : found) {
    if (!kept.empty() && path_below(path, kept.back())) continue;
    kept.push_back(path);
  }
  // A set puts each added .meta in byte order among the paths and absorbs one that was already
  // named.
  std::set<std::string> result(kept.begin(), kept.end());
  for (const auto& path : kept) {
    // Assets/Old brings Assets/Old.meta along if that is a regular file; a folder under Packages
    // gets no such partner.
    if (!path.starts_with("Assets/")) continue;
    auto meta = path_entry_read(workspace / (path + ".meta"));
    if (meta && meta->kind == EntryKind::file) result.insert(path + ".meta");
  }
  return std::vector<std::string>(result.begin(), result.end());
}

Result<std::string> legacy_assets_fingerprint(const fs::path& workspace, const std::vector<std::string>& paths) {
  // The sorted map makes the digest independent of the order of paths and of the order in which
  // the file system lists a folder.
  std::map<std::string, std::string> entries;
  for (const auto& text : paths) {
    const fs::path rel = TRY(relative_path_sanitize(text));
    // The given path is never looked through: a link there is refused.
    TRYV(workspace_path_link_check(workspace, rel));
    const fs::path root = workspace / rel;
    auto info = path_entry_read(root);
    if (!info) {
      // Recorded, not skipped, so that the digest changes if something appears at the path later.
      entries[text] = "missing";
      continue;
    }
    const std::string root_key = rel.generic_string();
    if (info->kind != EntryKind::directory) {
      entries[root_key] = TRY(file_checksum_compute(root));
      continue;
    }
    // Gives an empty folder an entry of its own, so adding or deleting one changes the digest.
    entries[root_key] = "directory";
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::path& path = it->path();
      auto entry = path_entry_read(path);
      if (!entry) {
        ec = entry.error();
        break;
      }
      if (entry->kind == EntryKind::symlink) {
        return std::unexpected(error_new("asset_symlink", "Legacy assets containing symbolic links cannot be changed."));
      }
      // Keys are relative to the workspace, the same form as root_key, so overlapping paths share
      // their entries.
      const std::optional<fs::path> key = path_rest_within(path, workspace);
      if (!key || key->empty()) return std::unexpected(error_new("asset_path", "An asset escaped the project."));
      entries[key->generic_string()] =
          entry->kind == EntryKind::directory ? std::string("directory") : TRY(file_checksum_compute(path));
    }
    // Covers a failed start, a failed step and a failed entry read alike; a digest of half a
    // folder would otherwise look valid.
    if (ec) return std::unexpected(error_new("asset_inspect", walk_text(root, ec)));
  }
  // One missing path Assets/Old gives the text {"Assets/Old":"missing"}, which is then hashed.
  return sha256_hex(json::to_json_compact(entries));
}

}  // namespace quenlow
