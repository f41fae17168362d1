/*
 * Judges whether a relative path could be created on Windows as well as here, and rebuilds an
 * accepted text as a filesystem path. relative_path_check applies the rules to the whole text and
 * then to each name in it; relative_path_sanitize runs that check first and then splits the text
 * the same way, so its own loop needs no tests. Both "/" and "\" separate names.
 */
#include <array>

#include "core/text.hpp"
#include "files/file_helpers.hpp"

namespace quenlow {

namespace {

// Counts the bytes of the whole text, separators included.
constexpr std::size_t kMaxRelativeBytes = 2048;

bool is_device_stem(std::string_view name) {
  // Windows takes the part before the first dot as the device, so "NUL.txt" is cut to "nul" and
  // refused. "com10" has five characters and passes.
  std::string stem = ascii_lower(name.substr(0, name.find('.')));
  static constexpr std::array<std::string_view, 4> plain = {"con", "prn", "aux", "nul"};
  for (auto device : plain)
    if (stem == device) return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9';
}

// Characters Windows refuses in a name, and the C0 and C1 control characters.
bool has_forbidden_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Unsigned, because a plain char may be negative for bytes from 0x80 and would then pass as a
    // control character.
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (std::string_view(":<>\"|?*").find(static_cast<char>(c)) != std::string_view::npos) return true;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < name.size()) {
      unsigned char next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool name_is_safe(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Windows drops trailing spaces and dots, so "a." and "a" would name the same file.
  if (name.back() == ' ' || name.back() == '.') return false;
  if (has_forbidden_character(name)) return false;
  return !is_device_stem(name);
}

}  // namespace

Result<void> relative_path_check(std::string_view text) {
  auto unsafe = [&](std::string_view what) {
    return std::unexpected(error_new("unsafe_path", std::string(what) + utf8_sanitize(text)));
  };
  if (text.empty() || text.size() > kMaxRelativeBytes || text.front() == '/' || text.front() == '\\')
    return unsafe("Unsafe relative path: ");
  // A name that is not UTF-8 cannot be created on Windows nor shown faithfully.
  if (!utf8_is_valid(text)) return unsafe("Unsafe path component in ");
  std::string_view rest(text);
  while (rest.ends_with('/') || rest.ends_with('\\')) rest.remove_suffix(1);
  for (;;) {
    const std::size_t slash = rest.find_first_of("/\\");
    // An empty name is refused too, so "a//b" fails here, while "a/b/" passes because its end was
    // trimmed above.
    if (!name_is_safe(rest.substr(0, slash))) return unsafe("Unsafe path component in ");
    if (slash == std::string_view::npos) return ok();
    rest.remove_prefix(slash + 1);
  }
}

Result<std::filesystem::path> relative_path_sanitize(std::string_view text) {
  TRYV(relative_path_check(text));
  std::string_view rest(text);
  while (rest.ends_with('/') || rest.ends_with('\\')) rest.remove_suffix(1);
  std::filesystem::path safe;
  for (;;) {
    const std::size_t slash = rest.find_first_of("/\\");
    safe /= std::string(rest.substr(0, slash));
    if (slash == std::string_view::npos) return safe;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace quenlow
