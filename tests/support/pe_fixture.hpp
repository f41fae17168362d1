// Builds small Windows executables with a version resource, so tests can
// stand in for a Unity.exe of any product, version and translation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quenlow::test {

using Bytes = std::vector<uint8_t>;

struct PeStringTable {
  uint16_t language = 0x0409;
  uint16_t code_page = 0x04B0;
  // Name (ASCII) and value; a value may hold any UTF-16 units.
  std::vector<std::pair<std::string, std::u16string>> strings;
};

struct PeVersion {
  std::vector<PeStringTable> tables;
  // The \VarFileInfo\Translation table; nothing leaves VarFileInfo out.
  std::optional<std::vector<std::pair<uint16_t, uint16_t>>> translations;
};

// One Unity-like string table under 0409/04b0, listed in the translation table.
PeVersion pe_version_simple(const std::u16string& product, const std::u16string& product_version,
                            const std::u16string& file_version = u"");

// The VS_VERSIONINFO block.
Bytes version_block_build(const PeVersion& version);

struct PeImage {
  Bytes bytes;
  // File offsets of the resource section and of the version data.
  std::size_t resource_offset = 0;
  std::size_t block_offset = 0;
};

struct PeLayout {
  bool pe32 = false;               // PE32 instead of PE32+
  uint16_t language = 0x0409;      // language entry of the resource
  // Bytes after the block inside the resource, counted in its size (to reach
  // a resource of a given size).
  std::size_t padding = 0;
};

// A PE image whose .rsrc holds the block as RT_VERSION / 1 / language; no
// block gives an image with an empty resource directory.
PeImage pe_image_build(const std::optional<Bytes>& block, const PeLayout& layout = {});

// Writes an image as an executable file, creating parent folders.
void pe_file_write(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace quenlow::test
