// file URLs and absolute local paths (POSIX form: no drive letters or
// network shares, so a file URL must name the local host).
#include "core/text.hpp"
#include "core/url/url_internal.hpp"

namespace quenlow::url {

Result<std::filesystem::path> file_url_to_path(const Url& url) {
  if (url.scheme() != "file") return std::unexpected(error_new("invalid_url", "The URL is not a file URL."));
  if (url.host_kind() != HostKind::empty)
    return std::unexpected(error_new("invalid_url", "The file URL names another computer."));
  std::string path;
  for (std::string_view segment : url.path_segments()) {
    std::string decoded = percent_decode(segment);
    // An encoded '/' would add a path level the URL does not show, and a
    // NUL byte would cut the path short.
    if (decoded.find('/') != std::string::npos || decoded.find('\0') != std::string::npos)
      return std::unexpected(error_new("invalid_url", "The file URL holds an encoded '/' or NUL character."));
    path += '/';
    path += decoded;
  }
  if (path.empty()) path = "/";
  return std::filesystem::path(path);
}

Result<Url> path_to_file_url(const std::filesystem::path& path) {
  if (!path.is_absolute())
    return std::unexpected(error_new("invalid_url", "Only an absolute path can become a file URL."));
  std::string text = path.lexically_normal().string();
  if (!utf8_is_valid(text))
    return std::unexpected(error_new("invalid_url", "The path is not valid UTF-8 text."));
  std::string href = "file://";
  for (char c : text) {
    // '%' would read as an escape, '\' as a separator and '|' as part of a
    // drive letter; the rest is what the path state would encode anyway.
    auto b = static_cast<unsigned char>(c);
    if (b == '%' || b == '\\' || b == '|' || in_encode_set(b, kPathSet))
      percent_encode_byte(href, b);
    else
      href.push_back(c);
  }
  std::optional<Url> url = url_parse(href);
  if (!url) return std::unexpected(error_new("invalid_url", "The path cannot be represented as a file URL."));
  return std::move(*url);
}

}  // namespace quenlow::url
