/*
 * Turns Unity version text into numbers and back, orders two versions, and finds a workspace's
 * version in its ProjectVersion.txt. Both workspace readers end in version_text_parse, which picks
 * out the marked lines and hands the version part to unity_version_parse.
 * workspace_unity_version_read goes by path and builds an error for each failed step;
 * workspace_unity_version_read_at works from an open folder descriptor and starts over with the
 * path reader whenever one of its steps does not succeed.
 */
#include "editors/unity_version.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/text.hpp"
#include "platform/fs.hpp"

namespace quenlow {

namespace {

// One or more ASCII digits after an optional single "+", at most 65,535.
std::optional<uint16_t> number_parse(std::string_view text) {
  // Only one sign is dropped: "++5" fails at the second "+" in the loop, and a lone "+" fails the
  // empty test.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Tested after each digit, so value is at most 65,535 before the next multiplication and the
    // sum at most 655,359; the 32-bit value cannot wrap, however long the text. Leading zeros
    // pass: "022" gives 22.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

int release_rank(char release) {
  switch (release) {
    case 'a': return 0;
    case 'b': return 1;
    case 'f': return 2;
    default: return 3;
  }
}

}  // namespace

std::optional<UnityVersion> unity_version_parse(std::string_view input) {
  std::string trimmed = unicode_trim(input);
  std::string_view text = trimmed;
  // Exactly two dots are required: "2022.3" and "2022.3.22.1" are both refused.
  std::size_t first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos || text.find('.', second + 1) != std::string_view::npos) return std::nullopt;

  auto year = number_parse(text.substr(0, first));
  auto minor = number_parse(text.substr(first + 1, second - first - 1));
  std::string_view third = text.substr(second + 1);
  // Splits the third part at its first letter: for "22f1" letter stops at 2, which gives patch
  // "22", release 'f' and build "1". A suffix such as "1c1" fails later, because number_parse
  // takes digits only.
  std::size_t letter = 0;
  while (letter < third.size() && !ascii_letter(third[letter])) ++letter;
  // The test for a missing letter must come before third[letter] is read, which would otherwise
  // index past the last character.
  if (!year || !minor || letter == third.size()) return std::nullopt;
  char release = third[letter];
  if (release != 'a' && release != 'b' && release != 'f' && release != 'p') return std::nullopt;
  auto patch = number_parse(third.substr(0, letter));
  auto build = number_parse(third.substr(letter + 1));
  if (!patch || !build) return std::nullopt;
  return UnityVersion{*year, *minor, *patch, release, *build};
}

std::string unity_version_text(const UnityVersion& v) {
  return std::to_string(v.year) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) + v.release +
         std::to_string(v.build);
}

// The first field that differs decides, so 2022.3.22b9 comes before 2022.3.22f1 although its build
// number is higher.
std::strong_ordering unity_version_compare(const UnityVersion& a, const UnityVersion& b) {
  if (auto c = a.year <=> b.year; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (auto c = release_rank(a.release) <=> release_rank(b.release); c != 0) return c;
  return a.build <=> b.build;
}

namespace {

constexpr std::uint64_t kVersionFileLimit = 8192;

AppError version_file_too_large() {
  return error_new("invalid_project", "ProjectVersion.txt is too large to be a Unity version file.");
}

// The version lines of the file's text.
Result<WorkspaceUnityVersion> version_text_parse(const std::string& text) {
  std::vector<std::string> lines;
  // With "<=" the text after the last newline is a line too, even when empty; start then becomes
  // size + 1, which ends the loop.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(unicode_trim(std::string_view(text).substr(start, end - start)));
    start = end + 1;
  }
  std::optional<UnityVersion> version;
  for (const std::string& line : lines)
    if (line.starts_with("m_EditorVersion:")) {
      // 16 is the length of "m_EditorVersion:". The colon keeps the WithRevision line from
      // matching. The first match decides: if its version does not parse, later lines are not
      // tried.
      version = unity_version_parse(std::string_view(line).substr(16));
      break;
    }
  if (!version)
    return std::unexpected(error_new("invalid_project", "ProjectVersion.txt does not contain a supported Unity version."));
  std::optional<std::string> revision;
  for (const std::string& line : lines)
    if (line.starts_with("m_EditorVersionWithRevision:")) {
      std::string_view rest = std::string_view(line).substr(28);
      std::size_t open = rest.find('(');
      // The revision is what stands between the first "(" and a ")" that ends the line:
      // "2022.3.22f1 (abc)" gives "abc" and "()" gives an empty text. Without such a pair the
      // revision stays unset and the version is still answered.
      if (open != std::string_view::npos && rest.substr(open + 1).ends_with(')')) {
        std::string_view inside = rest.substr(open + 1);
        revision = std::string(inside.substr(0, inside.size() - 1));
      }
      break;
    }
  return WorkspaceUnityVersion{*version, std::move(revision)};
}

}  // namespace

Result<WorkspaceUnityVersion> workspace_unity_version_read(const std::filesystem::path& workspace) {
  struct stat st {};
  if (::stat((workspace / "Assets").c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(error_new("invalid_project", "The selected folder has no Assets directory."));
  const std::filesystem::path file = workspace / "ProjectSettings" / "ProjectVersion.txt";
  if (::stat(file.c_str(), &st) != 0) return std::unexpected(error_from_io("read Unity version", file, errno));
  if (static_cast<std::uint64_t>(st.st_size) > kVersionFileLimit) return std::unexpected(version_file_too_large());
  std::string text = TRY(file_read_limited(file, kVersionFileLimit, version_file_too_large, "read Unity version"));
  // No system call failed here, so EILSEQ is supplied to report bad UTF-8 as an ordinary read
  // error.
  if (!utf8_is_valid(text)) return std::unexpected(error_from_io("read Unity version", file, EILSEQ));
  return version_text_parse(text);
}

Result<WorkspaceUnityVersion> workspace_unity_version_read_at(int workspace_fd, const std::filesystem::path& workspace,
                                                              const struct stat* assets) {
  // Only a plain success is taken from here; anything else is read again the
  // long way, which gives the exact error.
  auto again = [&] { return workspace_unity_version_read(workspace); };
  if (!assets || !S_ISDIR(assets->st_mode)) return again();
  int raw;
  do {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the regular-file test
    // below then turns it away.
    raw = ::openat(workspace_fd, "ProjectSettings/ProjectVersion.txt", O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return again();
  UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kVersionFileLimit)
    return again();
  const auto size = static_cast<std::size_t>(st.st_size);
  // The spare byte lets one read prove the end: a 100-byte file is asked for 101 bytes, and an
  // answer of 100 is short.
  std::string text(size + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    const std::size_t asked = text.size() - used;
    if (asked == 0) return again();  // grew past its size: the long way decides
    ssize_t n = ::read(fd.get(), text.data() + used, asked);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return again();
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    // A short read before the expected size is no proof of the end, so the loop then reads on.
    if (static_cast<std::size_t>(n) < asked && used == size) break;
  }
  // Drops the spare byte, and the unfilled rest if the file shrank, so that no zero padding
  // reaches the parser.
  text.resize(used);
  fd.reset();
  if (!utf8_is_valid(text)) return again();
  auto version = version_text_parse(text);
  if (!version) return again();
  return version;
}

}  // namespace quenlow
