// Running a verified update installer on Linux, and reading where its
// installer put Quenlow.
//
// The installer registration is the text file
// <XDG config home>/Quenlow/Installer/Directory holding the installation
// folder (a trailing line end is ignored). The installer writes it; Quenlow
// only reads it, as the Windows build reads the registry value
// HKCU\Software\Quenlow\Installer\Directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace quenlow {

// The registered installation folder, as written; nothing when there is none.
std::optional<std::filesystem::path> installer_registration_read();
// Where the registration is read from (tests write it there).
std::optional<std::filesystem::path> installer_registration_file();

// The running program's path (/proc/self/exe). Error: the system's text.
std::expected<std::filesystem::path, std::string> running_executable_path();

// A sealed in-memory copy of an open file: nobody can change its bytes any
// more, so what is verified afterwards is exactly what runs. Answers the new
// descriptor (close-on-exec), positioned at its start. `limit`: copy at most
// this many bytes (one more fails with EFBIG).
std::expected<int, int> sealed_copy_create(int source_fd, std::uint64_t limit);

// Starts the program held by `fd` with `arguments` (argv[0] included) in its
// own session, with standard input and output on /dev/null and no other
// descriptor of this process. Does not wait for it. Error: the system's text.
std::expected<void, std::string> installer_spawn(int fd, const std::vector<std::string>& arguments);

}  // namespace quenlow
