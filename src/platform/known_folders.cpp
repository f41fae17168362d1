/*
 * Resolves the user's folders from environment variables first, then from the password database,
 * user-dirs.dirs or fixed names below the home folder. The functions build on one another: user
 * folders need the home folder and look up the configuration folder, and both of those accept only
 * absolute paths. Nothing is cached, so each call sees the current environment and file, and no
 * folder is created or tested for existence.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fs.hpp"

namespace quenlow {

static std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // Relative or empty values are invalid and ignored.
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> known_folder_home() {
  if (auto home = absolute_env("HOME")) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no fixed limit; 16384 bytes are then used.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // getpwuid_r can answer 0 and still leave `found` null when the user has no entry. The strings
  // it finds lie in `buffer`, so the path is copied out before returning.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
      found->pw_dir[0] != '/')
    return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> known_folder_data_home() {
  if (auto data = absolute_env("XDG_DATA_HOME")) return data;
  if (auto home = known_folder_home()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> known_folder_config_home() {
  if (auto config = absolute_env("XDG_CONFIG_HOME")) return config;
  if (auto home = known_folder_home()) return *home / ".config";
  return std::nullopt;
}

// One value of user-dirs.dirs: "$HOME/Name" or "/absolute", shell-quoted.
static std::optional<std::filesystem::path> user_dir_value(std::string_view quoted, const std::filesystem::path& home) {
  // The length test comes first because a single quote character would otherwise pass as both the
  // opening and the closing one.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  std::string value;
  std::string_view inner = quoted.substr(1, quoted.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    // A backslash is dropped and the next character taken as it is, so a\"b becomes a"b; a
    // backslash at the very end stays.
    if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
    value += inner[i];
  }
  if (value == "$HOME") return home;
  // With home /home/u, "$HOME/Music" gives /home/u/Music. Other variables, "$HOMEX" and relative
  // values end in nullopt.
  if (value.starts_with("$HOME/")) return home / value.substr(6);
  if (!value.empty() && value[0] == '/') return std::filesystem::path(value);
  return std::nullopt;
}

std::optional<std::filesystem::path> known_folder_user_dir(std::string_view key, std::string_view fallback) {
  auto home = known_folder_home();
  if (!home) return std::nullopt;
  if (auto config = known_folder_config_home()) {
    // Reads at most 1 MiB. A missing, unreadable or larger file simply leads to the fallback, so
    // the content of the error does not matter.
    auto text = file_read_limited(*config / "user-dirs.dirs", 1 << 20, [] { return AppError{}; });
    if (text) {
      std::string wanted = "XDG_" + std::string(key) + "_DIR=";
      std::optional<std::filesystem::path> found;
      std::string_view rest = *text;
      while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        // Without a final line end, `end` is npos and substr takes all that remains.
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
        if (!line.starts_with(wanted)) continue;
        // Like the shell that also reads this file, the last assignment wins.
        if (auto dir = user_dir_value(line.substr(wanted.size()), *home)) found = std::move(dir);
      }
      // An assignment with an unusable value does not erase an earlier usable one.
      if (found) return found;
    }
  }
  return *home / fallback;
}

std::optional<std::filesystem::path> known_folder_documents() { return known_folder_user_dir("DOCUMENTS", "Documents"); }
std::optional<std::filesystem::path> known_folder_desktop() { return known_folder_user_dir("DESKTOP", "Desktop"); }
std::optional<std::filesystem::path> known_folder_downloads() { return known_folder_user_dir("DOWNLOAD", "Downloads"); }

}  // namespace quenlow
