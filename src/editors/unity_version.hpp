// Unity version texts: the one parser, the one text form and the ordering.
#pragma once

#include <sys/stat.h>

#include <compare>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quenlow {

struct UnityVersion {
  uint16_t year = 0;
  uint16_t minor = 0;
  uint16_t patch = 0;
  char release = 'f';  // 'a', 'b', 'f' or 'p'
  uint16_t build = 0;

  bool operator==(const UnityVersion&) const = default;
};

// "2022.3.22f1" and its variants ("+2022.03.022f01", surrounding white
// space); nothing for anything else.
std::optional<UnityVersion> unity_version_parse(std::string_view text);
// Plain decimal numbers, no leading zeros: "2022.3.22f1".
std::string unity_version_text(const UnityVersion& version);
// year, minor, patch, release letter (a < b < f < p), build.
std::strong_ordering unity_version_compare(const UnityVersion& a, const UnityVersion& b);

// What Unity wrote in ProjectSettings/ProjectVersion.txt: the version, and
// the editor revision when the file gives one (it may be empty).
struct WorkspaceUnityVersion {
  UnityVersion version;
  std::optional<std::string> revision;
};

// Also the test of whether a folder is a Unity project: it needs an Assets
// folder and a readable version line. Errors: "invalid_project", "filesystem"
// ("read Unity version").
Result<WorkspaceUnityVersion> workspace_unity_version_read(const std::filesystem::path& workspace);

// The same answer for a workspace folder already open (an O_PATH descriptor
// will do) whose Assets entry was already looked up, following links
// (nothing when that failed): a few system calls fewer per workspace.
Result<WorkspaceUnityVersion> workspace_unity_version_read_at(int workspace_fd, const std::filesystem::path& workspace,
                                                              const struct stat* assets);

}  // namespace quenlow
