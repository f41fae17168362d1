// Small file routines every subsystem shares: atomic writes and temporary
// files (from platform/), safe relative paths, path keys, checksums and the
// ZIP failure builders.
#pragma once

#include <openssl/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/path_within.hpp"
#include "core/error.hpp"
#include "files/workspace_file.hpp"
#include "platform/atomic_write.hpp"
#include "platform/runtime_lease.hpp"
#include "platform/temp_file.hpp"

namespace quenlow {

// Creates the folder and its missing parents with the default modes; a
// failure is reported as `action` on `folder`.
Result<void> folders_create(const std::filesystem::path& folder, std::string_view action);

// A relative path from data (journals, archive names, file lists) made safe
// to join onto a folder: it cannot climb out, and Windows can create it.
// "\" and "/" both separate names; trailing separators are dropped.
Result<std::filesystem::path> relative_path_sanitize(std::string_view text);
// The same checks, without building the path.
Result<void> relative_path_check(std::string_view text);

// Comparison key: "/" separators, full Unicode lower case, no "\\?\" prefix.
std::string path_key_normalize(std::string_view text);
std::string path_key_normalize(const std::filesystem::path& path);
inline std::string path_key_normalize(const std::string& text) { return path_key_normalize(std::string_view(text)); }
inline std::string path_key_normalize(const char* text) { return path_key_normalize(std::string_view(text)); }

// SHA-256 of bytes in memory as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 as an OpenSSL digest type, looked up once: a lookup per file
// takes a lock and a search.
const EVP_MD* sha256_digest_type();

// SHA-256 of the file's bytes as 64 lower-case hex digits.
Result<std::string> file_checksum_compute(const std::filesystem::path& path);
// The same over a descriptor already open for reading, from its first byte
// (its offset is left alone); `path` names it in messages.
Result<std::string> file_checksum_compute_fd(int fd, const std::filesystem::path& path);

// Same length and, position by position, same relative, size and modified
// (to the 100 ns tick). Order matters.
bool file_lists_equal(const std::vector<WorkspaceFile>& first, const std::vector<WorkspaceFile>& second);

// UTF-16 code units plus one terminating zero unit.
Result<std::u16string> path_wide_encode(const std::filesystem::path& path);

// Refuses a path or file name holding a NUL ("path_encoding"): the C calls
// would stop at it and act on a shorter path than the one checked or stored.
Result<void> path_text_check(std::string_view text);
AppError path_nul_error();

// The final component of a path as a name: trailing separators and "."
// components are passed over ("w.quenlowrecipe/" and "w.json/." name the
// file); nothing for a root, an empty path or one ending in "..".
std::optional<std::string> path_final_component(std::string_view text);

// ZIP reader failures, from the reader's display text.
AppError archive_entry_error(std::string display_text);
AppError archive_name_error(std::string display_text);
// Decompression, CRC or read failure of entry data.
AppError archive_crc_error(std::string_view io_text);
AppError archive_crc_error(const std::error_code& io_error);

}  // namespace quenlow
