/*
 * Judges whether a workspace folder may go to the trash and condenses what was judged into one
 * hash. recycle_review_build finds the project record, rules out roots, links and mount points on
 * the path, and compares the folder with the saved locations and the other projects. Only then
 * does RecycleWalk read the tree, so a refused location costs no full walk. The walk's sorted
 * entries, the record and the canonical path form one JSON text, whose SHA-256 is the fingerprint.
 * A refusal leaves as an error, never as a review.
 */
#include "recycling/recycle_review.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "core/path_within.hpp"
#include "core/text.hpp"
#include "core/url/url.hpp"
#include "editors/unity_version.hpp"
#include "editors/workspace_unity_lock.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "platform/known_folders.hpp"

namespace quenlow {

namespace {

void append_string(std::string& out, std::string_view text) {
  out += '"';
  json::append_escaped(out, text);
  out += '"';
}

AppError protected_error() {
  return error_new("recycle_protected",
                   "This folder contains a saved Quenlow location or overlaps another workspace. Remove those references "
                   "or manage the folder in your file manager.");
}

AppError inner_link_error() {
  return error_new("recycle_link", "The folder contains a link, junction or special file. Manage it in your file manager.");
}

// An unreadable link gives no folder, and recycle_saved_locations then leaves this place out.
std::optional<std::filesystem::path> executable_folder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

// A repository address that names a local file: a file URL, or a plain absolute path.
std::optional<std::filesystem::path> address_local_path(const std::string& address) {
  // Text that parses as a URL is settled here, so a web address yields nothing. Only text that
  // does not parse is tried as a plain path, and a relative one is dropped because it names no
  // fixed place.
  if (auto parsed = url::url_parse(address)) {
    if (parsed->scheme() != "file") return std::nullopt;
    auto path = url::file_url_to_path(*parsed);
    if (!path) return std::nullopt;
    return *path;
  }
  std::filesystem::path path(address);
  if (path_is_absolute(path)) return path;
  return std::nullopt;
}

// What the fingerprint holds about one entry. File contents are not read, so an edit shows through
// its size or times.
struct RecycledEntryState {
  bool directory = false;
  std::uint64_t size = 0;
  struct timespec modified{};
  struct timespec created{};
};

// These key names become part of the hashed text, so renaming one alters the fingerprint of an
// unchanged folder.
json::Value time_value(const struct timespec& t) {
  return json::Value{{"nanos_since_epoch", t.tv_nsec}, {"secs_since_epoch", t.tv_sec}};
}

// Gathers totals and entries over one recursive walk, so each review needs a fresh instance. The
// device is that of the workspace folder itself, taken before the walk.
struct RecycleWalk {
  const std::filesystem::path& root;
  dev_t device;
  std::uint64_t count = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::map<std::string, RecycledEntryState> entries;

  // Records the entry, then descends into it if it is a directory; the first error ends the whole
  // walk. A folder holding only Assets/a.txt of 10 bytes gives count 3, files 1, bytes 10 and the
  // keys "", "Assets" and "Assets/a.txt".
  Result<void> entry(const std::filesystem::path& path, const std::string& relative) {
    // Tested before counting, so exactly kRecycleEntryLimit entries pass, the workspace folder
    // included, and the next one is refused.
    if (count >= kRecycleEntryLimit)
      return std::unexpected(
          error_new("recycle_limit", "This folder exceeds the one million entry review limit. Manage it in your file manager."));
    ++count;
    struct statx st{};
    // Without AT_SYMLINK_NOFOLLOW a link would report its target's type and slip past the kind
    // check below.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
      return std::unexpected(error_from_io("inspect workspace file", path, errno));
    const mode_t kind = st.stx_mode & S_IFMT;
    if (kind != S_IFDIR && kind != S_IFREG) return std::unexpected(inner_link_error());
    // A file system mounted inside the folder would not move with it.
    if (::makedev(st.stx_dev_major, st.stx_dev_minor) != device) return std::unexpected(inner_link_error());
    if (!utf8_is_valid(relative)) return std::unexpected(error_new("recycle_encoding", "A workspace path is not valid Unicode."));
    RecycledEntryState state;
    state.directory = kind == S_IFDIR;
    state.size = st.stx_size;
    state.modified = {st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec};
    // Some file systems keep no birth time; the change time stands in there. That one also moves
    // on a permission change, which then alters the fingerprint.
    const auto& born = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime;
    state.created = {born.tv_sec, born.tv_nsec};
    if (!state.directory) {
      // Compares against the room left before adding, because the unsigned sum would wrap
      // silently.
      if (bytes > UINT64_MAX - state.size)
        return std::unexpected(error_new("recycle_size", "The workspace size is too large to review."));
      bytes += state.size;
      ++files;
    }
    // The map orders keys by their bytes, so the order in which the file system lists a directory
    // cannot affect the fingerprint.
    entries.emplace(relative, state);
    if (state.directory) {
      std::error_code ec;
      std::filesystem::directory_iterator it(path, ec), end;
      if (ec) return std::unexpected(walk_error(path, ec));
      for (; it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        TRYV(entry(it->path(), relative.empty() ? name : relative + "/" + name));
      }
      // A failed increment also turns the iterator into the end iterator, so the loop stops as if
      // finished. Without this test a half-read directory would pass as complete.
      if (ec) return std::unexpected(walk_error(path, ec));
    }
    return ok();
  }

  static AppError walk_error(const std::filesystem::path& path, const std::error_code& ec) {
    return error_new("recycle_read", "IO error for operation on " + path_display(path) + ": " + os_error_text(ec.value()));
  }
};

// Works on the text alone: a relative path stays relative and the disk is not consulted.
std::filesystem::path lexical_absolute(const std::filesystem::path& path) { return path.lexically_normal(); }

}  // namespace

std::vector<std::filesystem::path> recycle_saved_locations(const Store& store, const Library& library) {
  std::vector<std::filesystem::path> places;
  places.push_back(store.path);
  for (auto folder : {known_folder_home(), known_folder_documents(), known_folder_desktop(), known_folder_downloads(),
                      known_folder_config_home(), known_folder_data_home(), executable_folder()})
    if (folder) places.push_back(*folder);
  for (const char* system : {"/usr", "/etc", "/opt", "/var"}) places.emplace_back(system);
  auto preference_places = [&](const Preferences& p) {
    if (!p.projectDirectory.empty()) places.emplace_back(p.projectDirectory);
    if (!p.backupDirectory.empty()) places.emplace_back(p.backupDirectory);
  };
  preference_places(library.preferences);
  // An unfinished onboarding draft can name directories the saved preferences do not have yet.
  if (library.onboarding.draft) preference_places(*library.onboarding.draft);
  for (const auto& editor : library.editors) places.emplace_back(editor.path);
  for (const auto& folder : library.localPackages) places.emplace_back(folder);
  for (const auto& checkpoint : library.checkpoints) places.emplace_back(checkpoint.path);
  for (const auto& recipe : library.recipes) {
    for (const auto& asset : recipe.assets) places.emplace_back(asset);
    if (recipe.sourceProject) places.emplace_back(*recipe.sourceProject);
  }
  for (const auto& repository : library.repositories)
    if (auto local = address_local_path(repository.url)) places.push_back(*local);
  return places;
}

std::string recycle_path_key(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  if (ec) resolved = lexical_absolute(path);
  // Exact names: Linux folders that differ in letter case are different folders.
  return utf8_sanitize(resolved.string());
}

// Both sides go through the same key, so two spellings of an existing place, one of them through a
// link, compare as equal.
bool recycle_path_contains(const std::filesystem::path& folder, const std::filesystem::path& path) {
  std::string a = recycle_path_key(folder);
  std::string b = recycle_path_key(path);
  return a == b || path_within(b, a);
}

Result<RecycleReview> recycle_review_build(const Store& store, const Library& library, std::string_view id) {
  const ProjectRecord* project =
      TRY(library_workspace_find(library, id, "This workspace is no longer in your library."));
  TRYV(path_text_check(project->path));
  const std::filesystem::path stored = std::filesystem::path(project->path).lexically_normal();
  // A trailing slash leaves an empty file name: "/home/u/Game/" becomes "/home/u/Game". It has to
  // go because lstat on a path ending in a slash follows a link instead of reporting it.
  std::filesystem::path trimmed = stored;
  while (!trimmed.empty() && !trimmed.has_filename() && trimmed != trimmed.root_path()) trimmed = trimmed.parent_path();
  if (!path_is_absolute(stored) || trimmed == trimmed.root_path() || trimmed.filename() == "..")
    return std::unexpected(error_new("recycle_location", "A drive root cannot be recycled as a workspace."));

  // The folder and every ancestor: no link anywhere, and the folder no mount point.
  dev_t folder_device = 0;
  // Climbs from the folder to the root, inspecting each level with lstat. Only the direct parent's
  // device is compared: a workspace under a separately mounted /home passes, while one that is
  // itself a mount point is refused.
  for (std::filesystem::path at = trimmed;; at = at.parent_path()) {
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0) return std::unexpected(error_from_io("inspect workspace location", at, errno));
    if (S_ISLNK(st.st_mode))
      return std::unexpected(error_new("recycle_link", "Linked workspace locations cannot be recycled from Quenlow."));
    if (at == trimmed) {
      // Set on the first pass, before the parent is compared with it; the walk later holds each
      // entry to the same device.
      folder_device = st.st_dev;
    } else if (at == trimmed.parent_path() && st.st_dev != folder_device) {
      return std::unexpected(error_new("recycle_link", "Linked workspace locations cannot be recycled from Quenlow."));
    }
    // Tested after the inspection, so the root is checked as well. The root is its own parent, and
    // the loop would otherwise not end.
    if (at == at.root_path() || at.parent_path() == at) break;
  }
  std::filesystem::path folder = TRY(path_canonical(trimmed, "locate workspace"));

  // One direction only: a workspace inside the home folder is normal, but a folder that holds the
  // home folder is refused.
  for (const auto& place : recycle_saved_locations(store, library))
    if (recycle_path_contains(folder, place)) return std::unexpected(protected_error());
  for (const auto& other : library.projects) {
    // Skipped by id, not by path, so a second record naming the same folder still causes a
    // refusal.
    if (other.id == project->id) continue;
    if (recycle_path_contains(folder, other.path) || recycle_path_contains(other.path, folder))
      return std::unexpected(protected_error());
  }
  // The version itself is not used; only a failure to read it matters here.
  TRYV(workspace_unity_version_read(folder));
  TRYV(workspace_ready_check(folder));

  RecycleWalk walk{folder, folder_device};
  TRYV(walk.entry(folder, ""));

  // The path must be valid text because it is hashed as JSON and because workspace_recycle_perform
  // hands review.path to the trash.
  std::string path_text = folder.string();
  if (!utf8_is_valid(path_text))
    return std::unexpected(error_new("recycle_review", "path contains invalid UTF-8 characters"));
  // The hashed text has the shape [record, path, {relative: [directory, size, modified, created,
  // [0,0]]}]. As the whole record is in it, editing the project's library entry makes an earlier
  // review stale even if the folder did not change.
  std::string buffer;
  buffer.reserve(128);
  buffer += "[";
  buffer += json::to_json_compact(*project);
  buffer += ",";
  append_string(buffer, path_text);
  buffer += ",{";
  bool first = true;
  for (const auto& [key, state] : walk.entries) {
    // Times before 1970 have negative seconds and are refused, not hashed.
    if (state.modified.tv_sec < 0 || state.created.tv_sec < 0)
      return std::unexpected(error_new("recycle_review", "SystemTime must be later than UNIX_EPOCH"));
    if (!first) buffer += ",";
    first = false;
    append_string(buffer, key);
    buffer += ":";
    json::Value value = json::Value::array(
        {state.directory, state.size, time_value(state.modified), time_value(state.created), json::Value::array({0, 0})});
    buffer += json::value_compact(value);
  }
  buffer += "}]";

  // canRecycle and reason keep their defaults, since reaching this point means that no check
  // refused.
  RecycleReview review;
  review.projectId = project->id;
  review.name = project->name;
  review.path = utf8_sanitize(path_text);
  review.files = walk.files;
  review.bytes = walk.bytes;
  review.fingerprint = sha256_hex(buffer);
  return review;
}

// The result is a snapshot: workspace_recycle_perform builds the review again and goes on only if
// the fingerprint is equal.
Result<RecycleReview> recycle_preview(Store& store, std::string_view id) {
  Library library = TRY(library_load(store));
  return recycle_review_build(store, library, id);
}

}  // namespace quenlow
