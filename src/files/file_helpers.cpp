/*
 * Small routines for paths and file lists: comparison keys, change detection, UTF-16 conversion,
 * NUL checks and final names, with the builders of the archive errors beside them. Apart from
 * folders_create they work on the values passed in and do not touch the disk.
 */
#include "files/file_helpers.hpp"

#include <unicode/unistr.h>

#include <chrono>

#include "core/text.hpp"

namespace quenlow {

std::string path_key_normalize(std::string_view text) {
  std::string slashed(text);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  std::string key = unicode_lower(slashed);
  // Slashes and case are settled first, so one spelling of each prefix is enough. This test must
  // precede the shorter one, which also matches: "\\?\UNC\Srv\A" becomes "//srv/a" here but would
  // become "unc/srv/a" there.
  if (key.starts_with("//?/unc/")) return "//" + key.substr(8);
  if (key.starts_with("//?/")) return key.substr(4);
  return key;
}

std::string path_key_normalize(const std::filesystem::path& path) { return path_key_normalize(std::string_view(path.native())); }

namespace {

using Tick = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

bool same_modified(const std::optional<std::chrono::system_clock::time_point>& a,
                   const std::optional<std::chrono::system_clock::time_point>& b) {
  // Two missing times are equal; a missing one never equals a present one.
  if (!a || !b) return !a && !b;
  // Times are cut down to whole ticks, not compared by distance: 150 ns and 190 ns are equal, 190
  // ns and 210 ns are not.
  return std::chrono::floor<Tick>(a->time_since_epoch()) == std::chrono::floor<Tick>(b->time_since_epoch());
}

}  // namespace

bool file_lists_equal(const std::vector<WorkspaceFile>& first, const std::vector<WorkspaceFile>& second) {
  if (first.size() != second.size()) return false;
  for (std::size_t i = 0; i < first.size(); ++i) {
    const WorkspaceFile& a = first[i];
    const WorkspaceFile& b = second[i];
    if (a.relative != b.relative || a.size != b.size || !same_modified(a.modified, b.modified)) return false;
  }
  return true;
}

Result<std::u16string> path_wide_encode(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // Invalid UTF-8 becomes U+FFFD, as in every displayed path.
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::u16string out(reinterpret_cast<const char16_t*>(wide.getBuffer()), static_cast<std::size_t>(wide.length()));
  // Must run before the terminator is added, or the search would find that one.
  if (out.find(u'\0') != std::u16string::npos) return std::unexpected(path_nul_error());
  out.push_back(u'\0');
  return out;
}

AppError path_nul_error() { return error_new("path_encoding", "A file path contains a null character."); }

Result<void> path_text_check(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::unexpected(path_nul_error());
  return ok();
}

std::optional<std::string> path_final_component(std::string_view text) {
  // Walks back one component at a time: "a/b/./" yields an empty name, then ".", then "b", which
  // is answered.
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = text.find_last_of('/', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view name = text.substr(start, end - start);
    if (name == "..") return std::nullopt;
    if (!name.empty() && name != ".") return std::string(name);
    // Without this stop, start - 1 would wrap round for a text such as ".".
    if (start == 0) break;
    end = start - 1;
  }
  return std::nullopt;
}

AppError archive_entry_error(std::string display_text) { return error_new("archive_entry", std::move(display_text)); }

AppError archive_name_error(std::string display_text) { return error_new("archive_name", std::move(display_text)); }

AppError archive_crc_error(std::string_view io_text) {
  return error_new("archive_crc", "Archive data could not be verified: " + std::string(io_text));
}

AppError archive_crc_error(const std::error_code& io_error) { return archive_crc_error(os_error_text(io_error)); }

Result<void> folders_create(const std::filesystem::path& folder, std::string_view action) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(error_from_io(action, folder, ec));
  return {};
}

}  // namespace quenlow
