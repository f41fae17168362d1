/*
 * Fills a staging folder with one package, from a local folder or from a downloaded archive, and
 * checks that it is the package that was reviewed. For a download, the cache is asked first; a
 * miss streams the archive to a temporary file, hashes it on the way and publishes it under a key
 * made from the manifest. Either way an open descriptor, not just a path, goes on to extraction,
 * then a single wrapping folder is removed and the manifest is compared. The cache may be used by
 * several fetches at once, which explains the order of its writes and the care taken in deleting.
 */
#include "packages/package_fetch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "catalog/download.hpp"
#include "catalog/listing.hpp"
#include "core/text.hpp"
#include "core/url/url.hpp"
#include "files/file_helpers.hpp"
#include "files/folder_copy.hpp"
#include "platform/fs.hpp"
#include "platform/fs_tree.hpp"
#include "files/metadata_read.hpp"
#include "archive/archive_extract.hpp"
#include "dispatch/operation_extract.hpp"

namespace quenlow {

namespace fs = std::filesystem;

namespace {

// The size of one read, and so the most that can arrive between two looks at the cancel request.
constexpr std::size_t kReadPiece = 131072;
constexpr uint64_t kDigestFileLimit = 4096;

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

AppError size_error() { return error_new("download_size", "This package exceeds the 4 GB download limit."); }

std::string sha256_text(std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &size, EVP_sha256(), nullptr);
  return hex_lower(out, size);
}

// A fixed ASCII set, so the result does not depend on the locale.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Same length, and equal with ASCII letters compared without case.
bool digest_matches(std::string_view expected, std::string_view computed) {
  while (!expected.empty() && ascii_space(expected.front())) expected.remove_prefix(1);
  while (!expected.empty() && ascii_space(expected.back())) expected.remove_suffix(1);
  // Only the expected side is trimmed: a recorded " AB12\n" matches a computed "ab12".
  return ascii_lower(expected) == ascii_lower(computed);
}

// The archive of a cache entry, open for the whole extraction.
struct OpenArchive {
  // Keeps the checked file readable even if its path is deleted or replaced by another fetch
  // before extraction.
  UniqueFd fd;
  fs::path path;
};

// The identity of a file, to delete a damaged entry only while it is still
// the one that was checked.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};

std::optional<FileIdentity> identity_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

// The cached archive when it is present and matches its expected digest.
// A damaged one is deleted; a regular file that is missing is no entry.
Result<std::optional<OpenArchive>> cache_lookup(const PackageManifest& manifest, const fs::path& archive,
                                                const fs::path& digest_file) {
  struct stat st {};
  // A symlink or folder under the archive's name counts as no entry and is not deleted here.
  if (::lstat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::optional<OpenArchive>();
  // The path can change after the lstat: O_NOFOLLOW refuses a symlink put there since, and
  // O_NONBLOCK keeps the open from waiting on a FIFO.
  UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return std::optional<OpenArchive>();  // another fetch replaced it just now
    return std::unexpected(error_from_io("read checksum", archive, errno));
  }
  std::string computed = TRY(file_checksum_compute_fd(fd.get(), archive));
  // A digest published in the manifest takes precedence; the recorded one is read only when there
  // is none.
  std::optional<std::string> expected = manifest.zipSHA256;
  if (!expected) {
    auto recorded = file_read_limited(digest_file, kDigestFileLimit, [] { return error_new("cache_digest", ""); });
    // A digest file that can't be read leaves expected empty, and the archive is then handled as
    // damaged, since nothing vouches for it.
    if (recorded) expected = std::move(*recorded);
  }
  if (expected && digest_matches(*expected, computed)) return std::optional<OpenArchive>(OpenArchive{std::move(fd), archive});

  // Damaged. Only the file that was checked goes: an archive another fetch
  // has put in place since then stays.
  auto checked = identity_of(fd.get());
  // The descriptor is still open, so the checked file's inode number can't be given to a new file.
  // Equal device and inode therefore mean the same file. A file that is already gone is no error,
  // as the aim was to remove it.
  struct stat now {};
  if (checked && ::lstat(archive.c_str(), &now) == 0 && now.st_dev == checked->device && now.st_ino == checked->inode &&
      ::unlink(archive.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(error_from_io("remove damaged download", archive, errno));
  return std::optional<OpenArchive>();
}

// The repository's headers, only for a package on the repository's own origin.
Result<HeaderMap> request_headers_for(Store& store, const Candidate& candidate, const std::string& address) {
  if (!candidate.repositoryId) return HeaderMap{};
  Library library = TRY(library_load(store));
  for (const Repository& repository : library.repositories) {
    if (repository.id != *candidate.repositoryId) continue;
    auto listing = url::http_url_parse(repository.url);
    auto package = url::http_url_parse(address);
    // An address that fails to parse, or another scheme, host or port, gives an empty header map,
    // and the download goes on without the repository's headers.
    if (listing && package && url::url_origin(*listing).same_origin(url::url_origin(*package))) return repository.headers;
    return HeaderMap{};
  }
  return HeaderMap{};
}

Result<OpenArchive> download(Store& store, const Candidate& candidate, const fs::path& folder, const fs::path& archive,
                             const fs::path& digest_file, OperationEntry& operation, const HttpOptions& http) {
  const PackageManifest& manifest = candidate.manifest;
  // manifest.url is dereferenced unchecked; package_fetch_stage has already refused a manifest
  // without one.
  HeaderMap headers = TRY(request_headers_for(store, candidate, *manifest.url));
  auto opened = download_open(*manifest.url, headers, http);
  if (!opened)
    return std::unexpected(error_new(opened.error().code, manifest.name + " " + manifest.version + ": " +
                                                                        opened.error().message));
  HttpResponse& response = *opened;
  // A response without a length counts as 0 and passes this test, so the running total in the loop
  // is what bounds it.
  uint64_t declared = response.content_length().value_or(0);
  if (declared > kPackageDownloadLimit) return std::unexpected(size_error());

  // The bytes collect in a temporary file, so a cancelled or broken download never appears under
  // the archive's final name.
  TempFile file = TRY(TempFile::create(folder, TempMode::private_, "stage download"));
  DigestContext digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(error_from_io_text("write download", archive, "SHA-256 is not available"));
  auto buffer = std::make_unique_for_overwrite<char[]>(kReadPiece);
  uint64_t received = 0;
  const std::string message = "Downloading " + manifest.name + " " + manifest.version;
  for (;;) {
    if (operation_cancel_requested(operation)) return std::unexpected(error_cancelled());
    auto got = response.read(buffer.get(), kReadPiece);
    if (!got)
      return std::unexpected(error_new(
          "package_download", "The download of " + manifest.name + " " + manifest.version + " stopped: " + got.error().message));
    if (*got == 0) break;
    received += *got;
    // Tested before hashing and writing, so the piece that crosses the limit is not stored.
    if (received > kPackageDownloadLimit) return std::unexpected(size_error());
    EVP_DigestUpdate(digest.get(), buffer.get(), *got);
    TRYV(file.write(std::string_view(buffer.get(), *got), archive, "write download"));
    TRYV(operation_progress_set(operation, "downloading", received, declared, received, message));
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(digest.get(), out, &size);
  const std::string computed = hex_lower(out, size);
  // The length is tested because digest_matches trims: a published digest of 64 hex digits plus a
  // newline has 65 characters and fails here. Without a published digest there is nothing to
  // compare, and the computed one is only recorded for later lookups.
  if (manifest.zipSHA256 && !(manifest.zipSHA256->size() == computed.size() && digest_matches(*manifest.zipSHA256, computed)))
    return std::unexpected(error_new("checksum_mismatch", manifest.name + " " + manifest.version +
                                                                        " failed its published SHA-256 integrity check."));
  // The data is flushed before the file gets its final name; otherwise a power loss could leave a
  // cache entry whose content never reached the disk.
  if (::fdatasync(file.fd()) != 0) return std::unexpected(error_from_io("flush package download", archive, errno));
  // The digest goes in first: a lookup that finds the new archive finds its
  // digest too, and never judges a fresh entry damaged and deletes it.
  TRYV(file_write_atomic(digest_file, computed));
  TRYV(file.publish(archive, "cache package download"));
  return OpenArchive{file.take_fd(), archive};
}

// An archive whose only top-level entry is a folder with package.json in it:
// its contents move up one level. The wrapper is renamed first, so an entry
// that carries the wrapper's own name can take its place.
Result<void> wrapper_flatten(const fs::path& destination) {
  struct stat st {};
  if (::lstat((destination / "package.json").c_str(), &st) == 0 && S_ISREG(st.st_mode)) return {};
  std::vector<std::string> names;
  {
    std::error_code ec;
    for (fs::directory_iterator it(destination, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().native());
      // A second entry settles that there is no lone wrapper, so the rest of the folder is not
      // listed.
      if (names.size() > 1) return {};
    }
    if (ec) return std::unexpected(error_from_io("inspect package archive", destination, ec));
  }
  // An empty folder also ends here without an error; identity_check then reports the missing
  // package.json.
  if (names.size() != 1) return {};
  const fs::path wrapper = destination / names.front();
  // lstat keeps a symlink to a folder from being taken for the wrapper.
  if (::lstat(wrapper.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  if (::lstat((wrapper / "package.json").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};

  fs::path moved;
  for (int attempt = 0;; ++attempt) {
    auto name = temp_name_draw();
    if (!name) return std::unexpected(error_from_io_text("stage package archive", destination, name.error().message));
    moved = destination / (".wrapper" + *name);
    std::error_code ec = path_rename_noreplace(wrapper, moved);
    if (!ec) break;
    // Only a name clash is tried again. attempt starts at 0, so the 22nd clash in a row, at
    // attempt 21, is returned as an error.
    if (ec != std::errc::file_exists || attempt > 20) return std::unexpected(error_from_io("stage package archive", destination, ec));
  }
  // The names are collected before the first move, because renaming entries out of a folder while
  // iterating over it can make the iteration skip some.
  std::vector<fs::path> inner;
  {
    std::error_code ec;
    for (fs::directory_iterator it(moved, ec), end; !ec && it != end; it.increment(ec)) inner.push_back(it->path().filename());
    if (ec) return std::unexpected(error_from_io("read package archive", wrapper, ec));
  }
  for (const fs::path& name : inner)
    if (std::error_code ec = path_rename_noreplace(moved / name, destination / name))
      return std::unexpected(error_from_io("stage package archive", destination, ec));
  // rmdir removes only an empty folder, so an entry left behind becomes an error instead of being
  // deleted.
  if (::rmdir(moved.c_str()) != 0) return std::unexpected(error_from_io("remove package wrapper", wrapper, errno));
  return {};
}

AppError identity_error(const std::string& name) {
  return error_new("package_identity",
                             "The downloaded " + name + " manifest does not match the package and dependencies you reviewed.");
}

Result<void> identity_check(const Candidate& candidate, const fs::path& destination) {
  const PackageManifest& want = candidate.manifest;
  // The staged folder is ours, not the user's: say which package lacks what.
  struct stat st {};
  // Only a missing file gets this message; other lstat failures are left to metadata_json_read,
  // whose text is passed on with the package's name.
  if (::lstat((destination / "package.json").c_str(), &st) != 0 && errno == ENOENT)
    return std::unexpected(error_new(
        "filesystem", want.name + " " + want.version + " has no package.json at the top of its " +
                          (candidate.localPath ? "folder." : "archive.")));
  auto value = metadata_json_read(destination / "package.json");
  if (!value)
    return std::unexpected(error_new(value.error().code, "The package.json of " + want.name + " " + want.version +
                                                                       " could not be read: " + value.error().message));
  auto read = package_manifest_deserialize(*value);
  if (!read) return std::unexpected(error_new("package_identity", read.error().message));
  TRYV(package_manifest_validate(*read));
  // These fields must equal the reviewed ones, since a changed dependency or Unity requirement
  // would undo what the review settled. Differences in other fields are not looked at.
  if (read->name != want.name || read->version != want.version || read->vpmDependencies != want.vpmDependencies ||
      read->dependencies != want.dependencies || read->unity != want.unity || read->unityRelease != want.unityRelease)
    return std::unexpected(identity_error(want.name));
  return {};
}

}  // namespace

// The zero bytes keep the fields apart: without them, name "ab" with version "c" would give the
// same text as "a" with "bc". Hashing turns any URL into 64 hex digits that fit a file name, and a
// new URL or published digest leads to a new cache entry.
std::string package_cache_key(const PackageManifest& manifest) {
  std::string text = manifest.name;
  text += '\0';
  text += manifest.version;
  text += '\0';
  text += manifest.url.value_or("");
  text += '\0';
  text += manifest.zipSHA256.value_or("");
  return sha256_text(text);
}

Result<void> package_fetch_stage(Store& store, const Candidate& candidate, const fs::path& destination,
                                 OperationEntry& operation) {
  return package_fetch_stage(store, candidate, destination, operation, HttpOptions{});
}

Result<void> package_fetch_stage(Store& store, const Candidate& candidate, const fs::path& destination,
                                 OperationEntry& operation, const HttpOptions& http) {
  // A local package skips the cache and the unwrapping, so its package.json must be at the top of
  // the folder, but it meets the same identity check.
  if (candidate.localPath) {
    TRYV(folder_copy(fs::path(*candidate.localPath), destination, [&] { return operation_cancel_requested(operation); }));
    return identity_check(candidate, destination);
  }
  const PackageManifest& manifest = candidate.manifest;
  if (!manifest.url) return std::unexpected(error_new("package_url", "This package has no download source."));

  const std::string key = package_cache_key(manifest);
  const fs::path folder = store.path / kPackageCacheFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(error_from_io("create download cache", folder, ec));
  const fs::path archive = folder / (key + ".zip");
  const fs::path digest_file = folder / (key + ".sha256");

  std::optional<OpenArchive> cached = TRY(cache_lookup(manifest, archive, digest_file));
  // Downloads of killed runtimes; those of live ones stay.
  if (!cached) (void)temp_leftovers_sweep(folder);
  // Both branches give an archive that is already open and, where a digest was published, has
  // matched it.
  OpenArchive source = cached ? std::move(*cached)
                              : TRY(download(store, candidate, folder, archive, digest_file, operation, http));
  TRYV(operation_archive_extract(source.fd.get(), source.path, destination, operation, kPackageExtractLimit));
  source.fd.reset();
  // Has to come before the identity check, which looks for package.json only at the top of the
  // destination.
  TRYV(wrapper_flatten(destination));
  return identity_check(candidate, destination);
}

}  // namespace quenlow
