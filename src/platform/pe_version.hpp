// The version resource of a Windows executable, read from the image itself:
// PE headers, the .rsrc directory (RT_VERSION, VS_VERSION_INFO) and the
// VS_VERSIONINFO block. Every offset and length comes from the file, so each
// is checked against the bytes that hold it before it is used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/fs.hpp"

namespace quenlow {

// Random access to the bytes of an image.
class ImageBytes {
 public:
  virtual ~ImageBytes() = default;
  virtual uint64_t size() const = 0;
  // Fills `out` from `offset`. The error's message is the system's text (or
  // says the file ended first).
  virtual Result<void> read(uint64_t offset, std::span<uint8_t> out) const = 0;
};

class MemoryImage final : public ImageBytes {
 public:
  explicit MemoryImage(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  Result<void> read(uint64_t offset, std::span<uint8_t> out) const override;

 private:
  std::span<const uint8_t> bytes_;
};

class FileImage final : public ImageBytes {
 public:
  // Regular files only (see file_open_read).
  static Result<FileImage> open(const std::filesystem::path& path, std::string_view action);
  uint64_t size() const override { return size_; }
  Result<void> read(uint64_t offset, std::span<uint8_t> out) const override;

 private:
  FileImage(UniqueFd fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}
  UniqueFd fd_;
  uint64_t size_ = 0;
};

// Where the version block lies in the file. `size` is the resource's own
// claim: the caller checks it against its limit before reading.
struct VersionResource {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// The resource of type RT_VERSION and name VS_VERSION_INFO (language neutral
// first, then US English, then the first one listed). Nothing when the bytes
// are not a PE image, hold no such resource, or a structure on the way does
// not lie inside the headers, its section or the file.
std::optional<VersionResource> pe_version_resource_find(const ImageBytes& image);

// The value of the block node named by `sub_block`, as VerQueryValue answers
// it: "\VarFileInfo\Translation", "\StringFileInfo\040904b0\ProductName".
// Keys compare without regard to ASCII case. Nothing when a node is missing
// or malformed; a value never reaches past its own node.
std::optional<std::span<const uint8_t>> version_block_query(std::span<const uint8_t> block, std::string_view sub_block);

// A string value as UTF-8: its UTF-16LE units up to the first NUL, invalid
// units as U+FFFD.
std::string version_value_text(std::span<const uint8_t> value);

}  // namespace quenlow
