/*
 * Resolves a path to a Unity executable and works out its version, revision and product.
 * Inspection opens the file, finds its version resource, pulls three texts out of the raw block
 * and parses the version texts among them. When the file cannot be opened or yields no version,
 * the name of the install folder supplies it instead. The functions share no state. Inspection
 * does not check the file's name, so a caller that needs this check must run
 * editor_executable_locate first.
 */
#include "editors/editor_executable.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"
#include "editors/unity_version.hpp"
#include "platform/fs.hpp"
#include "platform/pe_version.hpp"

namespace quenlow {

namespace {

AppError null_character() { return error_new("path_encoding", "A file path contains a null character."); }

bool regular_file_at(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Splits on Unicode white space, so a no-break space separates words too. The pieces are views
// into the caller's text and must not outlive it. Malformed UTF-8 decodes to a negative value and
// counts as part of a word.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  // Byte offset where the current word began, or -1 between words.
  int32_t word = -1;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    bool space = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    if (space && word >= 0) {
      words.push_back(text.substr(static_cast<std::size_t>(word), static_cast<std::size_t>(start - word)));
      word = -1;
    } else if (!space && word < 0) {
      word = start;
    }
  }
  if (word >= 0) words.push_back(text.substr(static_cast<std::size_t>(word)));
  return words;
}

// Between 10 and 40 hex digits: "887be4894c44" (12) passes, while a bare year such as "2022" is
// too short.
bool is_revision(std::string_view piece) {
  if (piece.size() < 10 || piece.size() > 40) return false;
  for (char c : piece)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

std::optional<VersionFromText> unity_version_from_text(std::string_view text) {
  std::optional<std::string> version;
  for (std::string_view word : split_white_space(text))
    if (auto parsed = unity_version_parse(word)) {
      version = unity_version_text(*parsed);
      break;
    }
  if (!version) return std::nullopt;

  VersionFromText out{*version, std::nullopt};
  std::size_t begin = 0;
  // The revision is searched for in the whole text, not just after the version. In "2022.3.22f1
  // (887be4894c44)" the pieces are bytes 0-10, refused for the dots, an empty one at 12, then
  // bytes 13-24, which match. A last piece sets begin to size + 1, which ends the loop.
  while (begin <= text.size()) {
    std::size_t end = text.find_first_of(" ()", begin);
    if (end == std::string_view::npos) end = text.size();
    if (is_revision(text.substr(begin, end - begin))) {
      out.revision = std::string(text.substr(begin, end - begin));
      break;
    }
    begin = end + 1;
  }
  return out;
}

VersionStrings editor_version_strings(std::span<const uint8_t> block) {
  std::vector<std::pair<uint16_t, uint16_t>> translations = {{0x0409, 0x04B0}, {0x0409, 0x04E4}};
  // Each table entry is four bytes, two little-endian 16-bit numbers: 09 04 B0 04 becomes 0409 and
  // 04b0, looked up as "040904b0". Leftover bytes short of a full entry are ignored.
  if (auto table = version_block_query(block, "\\VarFileInfo\\Translation"))
    for (std::size_t at = 0; at + 4 <= table->size(); at += 4)
      translations.emplace_back(static_cast<uint16_t>((*table)[at] | ((*table)[at + 1] << 8)),
                                static_cast<uint16_t>((*table)[at + 2] | ((*table)[at + 3] << 8)));

  auto value = [&](std::string_view name) -> std::optional<std::string> {
    for (auto [language, code_page] : translations) {
      auto found = version_block_query(block, fmt::format("\\StringFileInfo\\{:04x}{:04x}\\{}", language, code_page, name));
      if (!found) continue;
      std::string text = version_value_text(*found);
      if (!text.empty()) return text;
    }
    return std::nullopt;
  };
  return {value("ProductName"), value("ProductVersion"), value("FileVersion")};
}

Result<std::filesystem::path> editor_executable_locate(std::string_view path) {
  // The system calls below take C strings and would stop at the null, checking a different file
  // from the one named.
  if (path.find('\0') != std::string_view::npos) return std::unexpected(null_character());
  std::filesystem::path canonical = TRY(path_canonical(std::filesystem::path(path), "locate editor"));
  if (!regular_file_at(canonical))
    return std::unexpected(error_new("invalid_editor", "Choose the Unity editor executable, not a folder."));
  std::string name = canonical.filename().native();
  if (!utf8_is_valid(name) || ascii_lower(name) != ascii_lower(kEditorExecutableName))
    return std::unexpected(error_new("invalid_editor", fmt::format("Choose the {} editor executable.", kEditorExecutableName)));
  return canonical;
}

std::optional<std::string> editor_layout_version(const std::filesystem::path& executable) {
  // Works on the text alone, without touching the disk: /opt/2022.3.22f1/Editor/Unity loses two
  // levels and leaves the name 2022.3.22f1.
  std::filesystem::path folder = executable.lexically_normal().parent_path().parent_path();
  auto version = unity_version_parse(path_display(folder.filename()));
  // A name with white space or "+" is refused whatever the parser makes of it, as the folder must
  // be named by the version alone.
  if (!version || folder.filename().native().find_first_of(" \t\r\n+") != std::string::npos) return std::nullopt;
  return unity_version_text(*version);
}

Result<EditorInstallation> editor_executable_inspect(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::unexpected(null_character());
  std::filesystem::path canonical = TRY(path_canonical(std::filesystem::path(path), "locate Unity executable"));
  if (!regular_file_at(canonical)) return std::unexpected(error_new("editor_file", "Choose the Unity editor executable."));
  EditorInstallation out{path_display(canonical), std::nullopt, std::nullopt, std::nullopt};

  // As with the system's own query, a file that cannot be opened or holds no
  // version resource simply reports nothing.
  // A Linux editor carries no version resource; its install folder is named
  // after its version instead.
  auto from_layout = [&] {
    // The resolved path goes first. If the file is a link to a place not named after a version,
    // the path as given may still carry the version.
    out.version = editor_layout_version(canonical);
    if (!out.version) out.version = editor_layout_version(std::filesystem::path(path));
    return out;
  };
  auto image = FileImage::open(canonical, "inspect Unity executable");
  if (!image) return from_layout();
  auto resource = pe_version_resource_find(*image);
  if (!resource) return from_layout();
  // Checked before the block is allocated, since the size comes from the file itself.
  if (resource->size > kVersionBlockLimit)
    return std::unexpected(error_new("editor_metadata", "The executable version resource is too large."));
  std::vector<uint8_t> block(static_cast<std::size_t>(resource->size), 0);
  if (auto read = image->read(resource->offset, block); !read)
    return std::unexpected(
        error_new("editor_metadata", "Could not read executable version information: " + read.error().message));

  VersionStrings strings = editor_version_strings(block);
  if (strings.product_name) {
    // Only a product name that is present and lacks "unity" is refused; a missing name passes and
    // leaves product null.
    if (ascii_lower(*strings.product_name).find("unity") == std::string::npos)
      return std::unexpected(error_new("editor_product", "This executable identifies itself as a different product."));
    out.product = strings.product_name;
  }
  std::optional<VersionFromText> version;
  if (strings.product_version) version = unity_version_from_text(*strings.product_version);
  // FileVersion counts only if ProductVersion held no Unity version. Version and revision thus
  // come from the same text, never one from each.
  if (!version && strings.file_version) version = unity_version_from_text(*strings.file_version);
  // A product name found above is kept when the version comes from the folder.
  if (!version) return from_layout();
  out.version = version->version;
  out.revision = version->revision;
  return out;
}

}  // namespace quenlow
