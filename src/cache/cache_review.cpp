/*
 * Lists the files of a cache folder, hashes that list into a fingerprint, and deletes the files
 * only when the caller hands back the fingerprint of an identical fresh listing. cache_inspect is
 * the base of the other two entry points: the inventory keeps just its category, while the
 * clearing repeats the look and then works through its entries. A folder that is a link, holds
 * anything but ordinary files or contains a saved location gets a reason, which blocks clearing
 * without being an error. Nothing is remembered between calls, so the fingerprint is what ties a
 * review to a later clearing.
 */
#include "cache/cache_review.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>

#include "core/path_within.hpp"
#include "core/text.hpp"
#include "core/url/url.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"

namespace quenlow {

namespace fs = std::filesystem;

namespace {

// The reason texts are hashed into the fingerprint, so rewording one changes the fingerprint of a
// cache that shows it.
constexpr std::string_view kSavedLocationReason =
    "A saved workspace, editor, source, recipe, checkpoint or folder choice uses this cache folder. Move that saved "
    "location before clearing it.";
constexpr std::string_view kLinkReason = "This cache location is a link or is not an ordinary folder. It has been left in place.";
constexpr std::string_view kNotFlatReason =
    "This normally flat cache contains a link, folder or special file. It has been left in place for inspection.";

// The word becomes the category's kind and is hashed; the folder is joined to the data root and so
// decides what gets reviewed and deleted.
struct KindInfo {
  const char* word;
  const char* folder;
  const char* label;
};

// A kind other than packages gets the sources row, so a new enum value needs its own case here or
// it would clear repository-cache.
KindInfo kind_info(CacheKind kind) {
  if (kind == CacheKind::packages) return {"packages", "package-cache", "Package downloads"};
  return {"sources", "repository-cache", "Source listings"};
}

// Link-level metadata; nothing when the path does not exist.
Result<std::optional<EntryInfo>> cache_path_inspect(const fs::path& path) {
  auto info = path_entry_read(path);
  if (info) return std::optional<EntryInfo>(*info);
  // Absence is a value and not an error, so a cache folder that was never created is reviewed as
  // empty.
  if (info.error() == std::errc::no_such_file_or_directory) return std::optional<EntryInfo>();
  return std::unexpected(error_from_io("inspect cache", path, info.error()));
}

std::optional<uint64_t> nanos_since_epoch(std::chrono::system_clock::time_point at) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  // A negative count cast to unsigned would wrap: -1 ns would turn into 18446744073709551615. Such
  // times get no value and are hashed as null.
  if (ns < 0) return std::nullopt;
  return static_cast<uint64_t>(ns);
}

// The local path a repository address names: a file URL (or any URL without a
// host, or on "localhost"), or an absolute path that is not a URL at all.
std::optional<fs::path> repository_local_path(const std::string& text) {
  auto parsed = url::url_parse(text);
  if (!parsed) {
    fs::path path(text);
    if (path_is_absolute(path)) return path;
    return std::nullopt;
  }
  // An opaque path, as in a mailto address, has no folder structure to compare with the cache.
  if (parsed->has_opaque_path()) return std::nullopt;
  bool local_host = !parsed->has_host() || parsed->hostname().empty() || parsed->hostname() == "localhost";
  if (!local_host) return std::nullopt;
  // Escapes must be undone before the path can match one on disk: /srv/my%20feed names the folder
  // "/srv/my feed". A decoded NUL is refused because system calls would end the path there.
  std::string decoded = url::percent_decode(parsed->pathname());
  if (decoded.empty() || decoded.find('\0') != std::string::npos) return std::nullopt;
  return fs::path(decoded);
}

// Gathers the paths the library refers to, leaving out empty fields. A new library field that
// holds a path must be added here, or a cache folder containing that location would count as
// clearable.
std::vector<std::string> saved_locations(const Library& library) {
  std::vector<std::string> out;
  auto add = [&](std::string_view text) {
    if (!text.empty()) out.emplace_back(text);
  };
  add(library.preferences.projectDirectory);
  add(library.preferences.backupDirectory);
  if (library.onboarding.draft) {
    add(library.onboarding.draft->projectDirectory);
    add(library.onboarding.draft->backupDirectory);
  }
  for (const auto& project : library.projects) add(project.path);
  for (const auto& editor : library.editors) add(editor.path);
  for (const auto& checkpoint : library.checkpoints) add(checkpoint.path);
  for (const auto& local : library.localPackages) add(local);
  for (const auto& recipe : library.recipes) {
    for (const auto& asset : recipe.assets) add(asset);
    if (recipe.sourceProject) add(*recipe.sourceProject);
  }
  for (const auto& repository : library.repositories)
    if (auto path = repository_local_path(repository.url)) add(path->string());
  return out;
}

bool saved_location_inside(const Library& library, const fs::path& folder) {
  // Both sides become keys before the comparison, so spelling does not matter: for
  // /data/package-cache, a saved /data/Package-Cache/x/ becomes /data/package-cache/x and counts
  // as inside.
  std::string key = cache_location_key(folder);
  for (const auto& location : saved_locations(library)) {
    std::string other = cache_location_key(fs::path(location));
    if (path_within(fs::path(other), fs::path(key))) return true;
  }
  return false;
}

// Link-level metadata of a name inside an opened folder.
std::expected<EntryInfo, int> entry_read_at(int folder, const char* name) {
  struct stat st {};
  // Without AT_SYMLINK_NOFOLLOW a link to an ordinary file would be reported as that file and pass
  // the flat-folder check.
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  EntryKind kind = S_ISREG(st.st_mode)   ? EntryKind::file
                   : S_ISDIR(st.st_mode) ? EntryKind::directory
                   : S_ISLNK(st.st_mode) ? EntryKind::symlink
                                         : EntryKind::special;
  using namespace std::chrono;
  // The review and the check before deletion both take the time through this conversion, so any
  // rounding to the clock's tick affects both alike and an untouched file compares equal.
  auto since = seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec);
  return EntryInfo{kind, static_cast<uint64_t>(st.st_size), system_clock::time_point(duration_cast<system_clock::duration>(since))};
}

// The cache folder itself, never a link in its place: every later look and
// every deletion goes through this descriptor, so a folder swapped for a link
// after the check cannot send them elsewhere.
Result<UniqueFd> folder_open(const fs::path& folder, std::string_view action) {
  int raw;
  // A signal can interrupt the open; that is tried again rather than reported as an unreadable
  // cache.
  do {
    raw = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(error_from_io(action, folder, errno));
  return UniqueFd(raw);
}

// The directory listing in the order the system yields it.
Result<void> walk_flat(const fs::path& folder, std::vector<CacheEntry>& entries, std::optional<std::string>& reason) {
  // Appends the ordinary files to entries and sets reason when it meets anything else. A returned
  // error means the listing is incomplete and must not be used.
  UniqueFd fd = TRY(folder_open(folder, "read cache"));
  // fdopendir takes over the descriptor it is given and closedir closes it. The duplicate leaves
  // fd open for the look at each name.
  int listing = ::dup(fd.get());
  if (listing < 0) return std::unexpected(error_from_io("read cache", folder, errno));
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    // Saved first, because close may overwrite errno.
    int failure = errno;
    ::close(listing);
    return std::unexpected(error_from_io("read cache", folder, failure));
  }
  // Closes the listing on each of the early returns below as well as at the end.
  struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  } closer{dir};
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Clearing it before each call tells the two apart.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) return std::unexpected(error_from_io("read cache entry", folder, errno));
      break;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // Only ordinary files are counted. With 100,000 of them listed, the next name of whatever kind
    // ends the review with an error.
    if (entries.size() >= kCacheFileLimit)
      return std::unexpected(error_new(
          "cache_size", "This cache has more than 100,000 files. It has been left in place for manual inspection."));
    auto info = entry_read_at(fd.get(), entry->d_name);
    if (!info) return std::unexpected(error_from_io("inspect cached file", folder / std::string(name), info.error()));
    // This replaces a saved-location reason set earlier. The walk goes on, so the size and count
    // still cover the ordinary files.
    if (info->kind != EntryKind::file) {
      // Devices, pipes and sockets are no more ours than links and folders.
      reason = std::string(kNotFlatReason);
      continue;
    }
    // The name goes into the fingerprint's JSON, and the JSON library throws on text that is not
    // valid UTF-8.
    if (!utf8_is_valid(name))
      return std::unexpected(
          error_new("cache_name", "A cache entry has an unsupported name. No cache files were removed."));
    entries.push_back(CacheEntry{std::string(name), info->size, nanos_since_epoch(info->modified)});
  }
  return ok();
}

// Hashes names, sizes, times, kind, reason and root; file contents are not read. The entries must
// already be sorted, since their order is part of the hashed text.
Result<std::string> review_fingerprint(const CacheReview& review) {
  try {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& entry : review.entries) {
      nlohmann::json item = nlohmann::json::object();
      item["bytes"] = entry.bytes;
      item["modified"] = entry.modified ? nlohmann::json(*entry.modified) : nlohmann::json(nullptr);
      item["name"] = entry.name;
      entries.push_back(std::move(item));
    }
    nlohmann::json document = nlohmann::json::object();
    document["entries"] = std::move(entries);
    document["kind"] = review.category.kind;
    document["reason"] = review.category.reason ? nlohmann::json(*review.category.reason) : nlohmann::json(nullptr);
    document["root"] = review.root.string();
    // Object keys come out sorted and without spaces, so equal reviews give equal text, such as
    // {"entries":[{"bytes":5,"modified":7,"name":"a.zip"}],"kind":"packages","reason":null,"root":"/data"}.
    return sha256_hex(document.dump(-1, ' ', false));
  } catch (const nlohmann::json::exception& failure) {
    // Reached, for example, when the root path is not valid UTF-8, which no earlier step checks.
    return std::unexpected(error_new("cache_review", failure.what()));
  }
}

}  // namespace

std::string cache_location_key(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  // canonical fails for a path that does not exist; the lexical form still resolves "." and ".."
  // but follows no links.
  if (ec) resolved = path.lexically_normal();
  std::string text = path_display(resolved);
  // The key is for comparison only and must not be opened: backslashes and letter case are
  // changed, though both can matter in a real file name.
  std::replace(text.begin(), text.end(), '\\', '/');
  // A lexical form may keep a trailing separator ("/a/b/"); the key does not.
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return path_key_normalize(text);
}

// A missing folder is a normal result with no files and canClear false. Errors are kept for what
// could not be read or counted.
Result<CacheReview> cache_inspect(Store& store, CacheKind kind) {
  const KindInfo info = kind_info(kind);
  CacheReview review;
  // With links in the data directory's own path resolved here, only the last component, the cache
  // folder, still has to be checked for being a link.
  review.root = TRY(path_canonical(store.path, "locate Quenlow data"));
  review.folder = review.root / info.folder;
  Library library = TRY(library_load(store));

  std::optional<std::string> reason;
  // Set before the folder is looked at, so a link or a folder that is not flat overrides it with
  // its own reason.
  if (saved_location_inside(library, review.folder)) reason = std::string(kSavedLocationReason);

  auto folder = TRY(cache_path_inspect(review.folder));
  if (folder) {
    if (folder->kind == EntryKind::directory)
      TRYV(walk_flat(review.folder, review.entries, reason));
    else
      reason = std::string(kLinkReason);
  }
  // The system's listing order is not fixed; unsorted, the same folder could give two different
  // fingerprints.
  std::sort(review.entries.begin(), review.entries.end(),
            [](const CacheEntry& a, const CacheEntry& b) { return a.name < b.name; });

  CacheCategory& category = review.category;
  category.kind = info.word;
  category.label = info.label;
  category.path = path_display(review.folder);
  for (const auto& entry : review.entries) {
    // The builtin returns true when the sum does not fit in 64 bits, so a wrapped total is never
    // shown.
    if (__builtin_add_overflow(category.bytes, entry.bytes, &category.bytes))
      return std::unexpected(error_new("cache_size", "Cache byte count overflow."));
  }
  category.files = review.entries.size();
  category.reason = std::move(reason);
  // Tests category.reason, because the local reason has just been moved from.
  category.canClear = category.files > 0 && !category.reason;
  // Comes last because it hashes the kind and reason set above.
  category.fingerprint = TRY(review_fingerprint(review));
  return review;
}

// If either category cannot be inspected, the whole inventory fails. The data directory is shown
// as the store names it, while the category paths start from the canonical root.
Result<CacheInventory> cache_inventory_build(Store& store) {
  CacheInventory inventory;
  for (CacheKind kind : {CacheKind::packages, CacheKind::sources})
    inventory.categories.push_back(TRY(cache_inspect(store, kind)).category);
  inventory.dataDirectory = path_display(store.path);
  return inventory;
}

// Problems found before the loop fail the call. A problem during deletion is put in errors beside
// the counts so far, so a successful return can still mean a partial clearing.
Result<CacheClearResult> cache_category_clear(Store& store, CacheKind kind, const std::string& fingerprint,
                                              const std::function<void(const CacheEntry&)>& before_each) {
  CacheReview review = TRY(cache_inspect(store, kind));
  // Compared before canClear, so a caller with an outdated review is told to refresh even when the
  // cache has become unclearable meanwhile.
  if (fingerprint != review.category.fingerprint)
    return std::unexpected(
        error_new("cache_stale", "The cache changed after review. Refresh its size and review it again."));
  if (!review.category.canClear)
    return std::unexpected(error_new("cache_unavailable", review.category.reason.value_or("This cache is already empty.")));

  CacheClearResult result;
  // Opened once: a folder replaced after this point is noticed, and nothing
  // outside the reviewed folder can be reached through it.
  auto opened = folder_open(review.folder, "inspect cache");
  struct stat opened_stat {};
  // A failed open or fstat is not returned here; the loop then stops at its first entry with
  // nothing removed.
  if (opened && ::fstat(opened->get(), &opened_stat) != 0) opened = std::unexpected(error_from_io("inspect cache", review.folder, errno));
  for (const CacheEntry& entry : review.entries) {
    if (before_each) before_each(entry);
    // A lambda, so that TRY and the returns leave only this file's check and the counts gathered
    // so far survive.
    auto problem = [&]() -> Result<void> {
      auto folder = TRY(cache_path_inspect(review.folder));
      if (!folder) return std::unexpected(error_new("cache_changed", "The cache folder was removed."));
      struct stat now {};
      // Device and inode identify a folder whatever its name. If it is renamed and a new one takes
      // its place, the path shows another inode than the open descriptor, and the clearing stops.
      if (folder->kind != EntryKind::directory || !opened || ::lstat(review.folder.c_str(), &now) != 0 ||
          now.st_dev != opened_stat.st_dev || now.st_ino != opened_stat.st_ino)
        return std::unexpected(
            error_new("cache_changed", "The cache folder changed. Remaining files have been left in place."));
      fs::path path = review.folder / entry.name;
      auto file = entry_read_at(opened->get(), entry.name.c_str());
      if (!file && file.error() != ENOENT) return std::unexpected(error_from_io("inspect cache", path, file.error()));
      if (!file)
        return std::unexpected(error_new("cache_changed", "A reviewed cached file is no longer available."));
      // Checks the facts the fingerprint covers for this file once more, as time has passed since
      // the listing and before_each may have changed it.
      if (file->kind != EntryKind::file || file->size != entry.bytes || nanos_since_epoch(file->modified) != entry.modified)
        return std::unexpected(
            error_new("cache_changed", "A cached file changed after review. It has been left in place."));
      // unlinkat removes a name in the opened folder, never what a link points to.
      if (::unlinkat(opened->get(), entry.name.c_str(), 0) != 0)
        return std::unexpected(error_from_io("remove cached file", path, errno));
      return ok();
    }();
    if (!problem) {
      result.errors.push_back(entry.name + ": " + problem.error().message);
      // The first problem ends the run. With files of 10, 20 and 30 bytes and the second changed,
      // the result is one file and 10 bytes removed, one error, and the third file untouched.
      break;
    }
    result.removedFiles += 1;
    result.removedBytes += entry.bytes;
  }
  return result;
}

}  // namespace quenlow
