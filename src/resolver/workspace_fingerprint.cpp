/*
 * Reduces a workspace's package state to one SHA-256 digest. Each input becomes a line of its
 * name, a NUL and the digest of its bytes, and the joined lines are hashed again. The three fixed
 * files come first in a set order, then the package folders sorted by name, so an unchanged
 * workspace gives the same result on every run.
 */
#include "resolver/workspace_fingerprint.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/text.hpp"
#include "files/file_helpers.hpp"

namespace quenlow {
namespace {

Result<std::string> read_whole(const std::filesystem::path& path, std::string_view action) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(error_from_io(action, path, errno));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int saved = errno;
      ::close(fd);
      return std::unexpected(error_from_io(action, path, saved));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

Result<std::string> workspace_fingerprint_compute(const std::filesystem::path& workspace) {
  std::vector<std::string> lines;
  for (const char* relative : {"Packages/vpm-manifest.json", "Packages/manifest.json",
                               "ProjectSettings/ProjectVersion.txt"}) {
    const auto path = workspace / relative;
    std::string line = std::string(relative) + '\0';
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) {
      // This word cannot equal a 64-digit digest, so adding or removing the file changes the
      // fingerprint.
      line += "missing";
    } else {
      // A folder at this path fails the read.
      line += sha256_hex(TRY(read_whole(path, "fingerprint workspace")));
    }
    lines.push_back(std::move(line));
  }
  const auto packages = workspace / "Packages";
  struct stat info{};
  // Without a Packages folder the fingerprint rests on the three lines above.
  if (::stat(packages.c_str(), &info) == 0) {
    std::vector<std::filesystem::path> entries;
    std::error_code ec;
    std::filesystem::directory_iterator it(packages, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
    if (ec) return std::unexpected(error_from_io("inspect packages", packages, ec));
    // Directory iteration has no guaranteed order; without the sort, equal folders could give
    // different digests.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.filename().native() < b.filename().native();
    });
    for (const auto& entry : entries) {
      const auto manifest = entry / "package.json";
      struct stat file{};
      // Entries without a regular package.json, such as loose files, add no line.
      if (::stat(manifest.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) continue;
      auto bytes = TRY(read_whole(manifest, "fingerprint package"));
      lines.push_back(utf8_sanitize(entry.filename().native()) + '\0' + sha256_hex(bytes));
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return sha256_hex(joined);
}

}  // namespace quenlow
