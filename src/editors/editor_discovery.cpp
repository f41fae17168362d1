/*
 * Finds Unity editors on disk and registers them in the store. editor_installations_discover
 * gathers locations from the caller, the home folder and the Hub's settings files, then inspects
 * each location and its direct children for an editor executable. Accepted executables collect in
 * a map from path to version, and only after the whole search are they registered and looked up in
 * the library. Trouble with a single folder, settings file or executable becomes a warning and the
 * search goes on, while too many requested folders or an unreadable library end it with an error.
 */
#include "editors/editor_discovery.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/text.hpp"
#include "editors/editor_executable.hpp"
#include "editors/editor_registry.hpp"
#include "editors/unity_version.hpp"
#include "platform/fs.hpp"
#include "platform/known_folders.hpp"

namespace quenlow {

namespace {

// The defaulted comparison looks at `rank` before `text`, which sorts "/a" before "./a", "../a"
// and "a" in that order. `text` points into the path being split, which must outlive the
// component.
struct Component {
  int rank;  // root, current folder, parent folder, name
  std::string_view text;
  auto operator<=>(const Component&) const = default;
};

// Empty pieces are dropped, and "." counts only at the very start, so "/a//./b/" and "/a/b" both
// give root, "a", "b". ".." is kept and not resolved, so "/a/../b" differs from "/b".
std::vector<Component> path_components(std::string_view path) {
  std::vector<Component> out;
  if (!path.empty() && path.front() == '/') out.push_back({0, "/"});
  std::size_t begin = 0;
  while (begin < path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(begin, end - begin);
    if (piece == ".") {
      if (out.empty()) out.push_back({1, piece});
    } else if (piece == "..") {
      out.push_back({2, piece});
    } else if (!piece.empty()) {
      out.push_back({3, piece});
    }
    begin = end + 1;
  }
  return out;
}

// stat() that follows links; a NUL inside the text names no file.
std::optional<struct stat> status_of(const std::string& path) {
  struct stat st {};
  // c_str() would end at the NUL, and stat() would then answer for a shorter path.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool is_file(const std::string& path) {
  auto st = status_of(path);
  return st && S_ISREG(st->st_mode);
}

std::string joined(const std::string& folder, std::string_view name) {
  return (std::filesystem::path(folder) / std::filesystem::path(name)).native();
}

// The whole settings file, or the text of what went wrong.
std::expected<std::string, std::string> settings_file_read(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (static_cast<uint64_t>(st.st_size) > kHubSettingsLimit) return std::unexpected("Hub settings exceed the 16 MB limit.");
  int raw;
  do {
    // The path may name something else by now than it did for stat(). O_NONBLOCK keeps a FIFO from
    // blocking the open, and the fstat() below judges the file actually opened.
    raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(os_error_text(errno));
  UniqueFd fd(raw);
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(os_error_text(EINVAL));
  // The file may grow while it is read: one byte past the limit is enough.
  std::string out(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t used = 0;
  // The spare byte lets an unchanged file end without growing the buffer: 100 bytes get a buffer
  // of 101, one read can fill 100 and the next returns 0. For a file that grew, the buffer doubles
  // up to one byte past the limit. The loop then stops, and hub_hint_parse refuses the text by its
  // size.
  for (;;) {
    if (used == out.size()) {
      if (used > kHubSettingsLimit) break;
      out.resize(std::min<std::size_t>(kHubSettingsLimit + 1, out.size() * 2));
    }
    ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return out;
}

}  // namespace

// Ordering by component differs from plain text order: "/a/b" comes before "/a-b", although "-"
// sorts before "/" as a byte. Spellings such as "/a/b" and "/a/b/" count as one key.
bool PathOrder::operator()(std::string_view a, std::string_view b) const { return path_components(a) < path_components(b); }

bool path_same(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

std::optional<std::string> unity_version_from_folder_names(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  // The nearest name wins, and the file name itself is the first of the five. For
  // "/opt/2022.3.10f1/Editor/Unity" the version folder is the third name tried.
  for (int names = 0; names < 5; ++names) {
    std::string name = current.filename().native();
    if (utf8_is_valid(name))
      if (auto version = unity_version_parse(name)) return unity_version_text(*version);
    std::filesystem::path parent = current.parent_path();
    if (parent == current || parent.empty()) break;
    current = std::move(parent);
  }
  return std::nullopt;
}

void editor_folder_inspect(const std::string& location, FoundMap& found, std::vector<std::string>& warnings) {
  std::vector<std::string> candidates = {joined(joined(location, "Editor"), kEditorExecutableName),
                                         joined(location, kEditorExecutableName)};
  // `location` may be the install folder, the folder holding the executable, or the executable
  // itself.
  if (is_file(location)) candidates.push_back(location);

  for (const std::string& candidate : candidates) {
    if (!is_file(candidate) || found.contains(candidate)) continue;
    std::string name = utf8_sanitize(std::filesystem::path(candidate).filename().native());
    // Only a location that is itself a file can fail here, since the other candidates are built
    // from the expected name. Letter case is ignored.
    if (ascii_lower(name) != ascii_lower(kEditorExecutableName)) continue;
    auto inspected = editor_executable_inspect(candidate);
    if (!inspected) {
      warnings.push_back(inspected.error().message);
      continue;
    }
    // The version read from the executable takes precedence. Folder names are consulted only when
    // it gives none.
    std::optional<std::string> version = inspected->version;
    if (!version) version = unity_version_from_folder_names(candidate);
    if (!version) {
      warnings.push_back(fmt::format("Could not detect the version of {}. Add it manually with its full version.",
                                     utf8_sanitize(candidate)));
      continue;
    }
    found.emplace(candidate, *version);
  }
}

std::vector<std::filesystem::path> hub_hint_folders_list() {
  std::vector<std::filesystem::path> folders;
  if (auto config = known_folder_config_home()) folders.push_back(*config / "UnityHub");
  return folders;
}

// `accepting` says whether a string at this point counts as a path. Nesting depth, texts collected
// and members walked per container are limited separately, and reaching a limit cuts the result
// short without an error.
void hub_hint_paths_collect(const json::Value& value, std::size_t depth, std::set<std::string>& texts, bool accepting) {
  if (depth > kHubHintDepth || texts.size() >= kDiscoveryLimit) return;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (accepting && !text.empty() && text.size() <= 32768 && text.find('\0') == std::string::npos) texts.insert(text);
  } else if (value.is_array()) {
    std::size_t walked = 0;
    for (const json::Value& element : value) {
      if (walked++ == kDiscoveryLimit) break;
      hub_hint_paths_collect(element, depth + 1, texts, accepting);
    }
  } else if (value.is_object()) {
    std::size_t walked = 0;
    for (const auto& [key, member] : value.items()) {
      if (walked++ == kDiscoveryLimit) break;
      std::string lower = ascii_lower(key);
      bool path_key = lower == "path" || lower == "location" || lower == "editorpath" || lower == "installpath" ||
                      lower == "secondaryinstallpath";
      // Acceptance passes down through arrays but is decided again at each object key.
      // {"location": ["/a"]} yields "/a", while {"location": {"name": "/a"}} yields nothing,
      // because "name" is no path key and its string is not visited.
      if (path_key)
        hub_hint_paths_collect(member, depth + 1, texts, true);
      else if (member.is_array() || member.is_object())
        hub_hint_paths_collect(member, depth + 1, texts, false);
    }
  }
}

std::expected<std::vector<std::string>, std::string> hub_hint_parse(std::string_view bytes) {
  if (bytes.size() > kHubSettingsLimit) return std::unexpected("Hub settings exceed the 16 MB limit.");
  auto value = json::from_json<json::Value>(bytes);
  if (!value) return std::unexpected("Could not read Hub location hints: " + value.error().message);
  std::set<std::string> texts;
  // Starts out accepting, so a file holding just a string or an array of strings also yields its
  // paths.
  hub_hint_paths_collect(*value, 0, texts, true);
  return std::vector<std::string>(texts.begin(), texts.end());
}

HubHints hub_hint_files_read(const std::vector<std::filesystem::path>& folders) {
  std::set<std::string, PathOrder> paths;
  HubHints out;
  for (const auto& folder : folders)
    for (std::string_view name : {"editors-v2.json", "editors.json", "secondaryInstallPath.json"}) {
      std::string file = (folder / name).native();
      // A settings file that does not exist is normal and gives no warning.
      if (!is_file(file)) continue;
      auto warn = [&](std::string_view text) { out.warnings.push_back(path_display(file) + ": " + std::string(text)); };
      auto bytes = settings_file_read(file);
      if (!bytes) {
        warn(bytes.error());
        continue;
      }
      auto texts = hub_hint_parse(*bytes);
      if (!texts) {
        warn(texts.error());
        continue;
      }
      // Relative hints are dropped silently, whereas a relative folder from the caller is reported
      // later.
      for (std::string& text : *texts)
        if (!text.empty() && text.front() == '/') paths.insert(std::move(text));
    }
  out.paths.assign(paths.begin(), paths.end());
  return out;
}

Result<EditorDiscovery> editor_installations_discover(Store& store, const std::vector<std::string>& folders) {
  if (folders.size() > kEditorRootLimit)
    return std::unexpected(error_new("editor_roots", "Choose at most 256 editor folders at once."));
  EditorDiscovery out;

  std::vector<std::string> locations(folders.begin(), folders.end());
  if (auto home = known_folder_home()) locations.push_back((*home / "Unity/Hub/Editor").native());
  HubHints hints = hub_hint_files_read(hub_hint_folders_list());
  locations.insert(locations.end(), hints.paths.begin(), hints.paths.end());
  out.warnings = std::move(hints.warnings);

  // std::unique removes only neighbours, so equal paths must be sorted together first. The stable
  // sort keeps the order of gathering among equals, so the caller's spelling survives over a
  // hint's. The cut to the limit then drops the last paths in sort order, whatever their source.
  std::stable_sort(locations.begin(), locations.end(), PathOrder{});
  locations.erase(std::unique(locations.begin(), locations.end(), path_same), locations.end());
  if (locations.size() > kDiscoveryLimit) locations.resize(kDiscoveryLimit);

  FoundMap found;
  for (const std::string& location : locations) {
    if (location.empty() || location.front() != '/') {
      out.warnings.push_back("Skipped relative editor folder: " + utf8_sanitize(location));
      continue;
    }
    auto status = status_of(location);
    // A location that cannot be examined is passed over without a warning, as when the default Hub
    // folder does not exist.
    if (!status) continue;
    editor_folder_inspect(location, found, out.warnings);
    if (!S_ISDIR(status->st_mode)) continue;

    UniqueDir listing(::opendir(location.c_str()));
    if (!listing) {
      out.warnings.push_back(fmt::format("Could not inspect {}: {}", utf8_sanitize(location), os_error_text(errno)));
      continue;
    }
    for (std::size_t seen = 0; seen < kDiscoveryLimit;) {
      // readdir() returns null both at the end and on failure. Only an errno cleared beforehand
      // tells the two apart.
      errno = 0;
      const dirent* entry = ::readdir(listing.get());
      if (!entry) {
        if (errno != 0) out.warnings.push_back(os_error_text(errno));
        break;
      }
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      ++seen;
      editor_folder_inspect(joined(location, name), found, out.warnings);
    }
  }

  for (const auto& [path, version] : found) {
    auto id = editor_installation_register(store, path, version, editor_source::discovered);
    if (!id) {
      out.warnings.push_back(id.error().message);
      continue;
    }
    // Loaded again after each registration, so that the record for the new id can be found in it.
    Library library = TRY(library_load(store));
    // Several paths may be given the same id, and the editor is then listed once.
    bool listed = std::any_of(out.found.begin(), out.found.end(), [&](const Editor& e) { return e.id == *id; });
    if (listed) continue;
    auto record = std::find_if(library.editors.begin(), library.editors.end(), [&](const Editor& e) { return e.id == *id; });
    if (record != library.editors.end()) out.found.push_back(*record);
  }
  return out;
}

}  // namespace quenlow
