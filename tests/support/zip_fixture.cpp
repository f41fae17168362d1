#include "support/zip_fixture.hpp"

#include <minizip/zip.h>

#include <stdexcept>
#include <tuple>

#include "support/paths.hpp"

namespace quenlow::test {

void zip_write(const std::filesystem::path& path, const std::vector<ZipItem>& items) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) throw std::runtime_error("zipOpen64 failed");
  for (const auto& item : items) {
    zip_fileinfo info{};
    info.external_fa = static_cast<uLong>(item.unix_mode) << 16;
    uLong made_by = item.unix_mode ? (3u << 8) | 30u : 20u;
    int method = item.deflate && !item.data.empty() ? Z_DEFLATED : 0;
    if (zipOpenNewFileInZip4_64(zip, item.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method, method ? 6 : 0, 0,
                                -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, made_by, 0x800, 0) != ZIP_OK)
      throw std::runtime_error("zip entry failed");
    if (!item.data.empty()) zipWriteInFileInZip(zip, item.data.data(), static_cast<unsigned>(item.data.size()));
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
  // Patch declared sizes: the central record's uncompressed size field.
  std::string bytes = read_file(path);
  bool patched = false;
  for (const auto& item : items) {
    if (item.declared_size < 0) continue;
    // Central records (size at 24, name at 46) and local headers (22, 30).
    for (auto [signature, size_at, name_at, len_at] :
         {std::tuple{std::string("PK\x01\x02", 4), 24, 46, 28}, std::tuple{std::string("PK\x03\x04", 4), 22, 30, 26}}) {
      for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
        uint16_t name_len = static_cast<uint8_t>(bytes[at + len_at]) | (static_cast<uint8_t>(bytes[at + len_at + 1]) << 8);
        if (bytes.compare(at + name_at, name_len, item.name) != 0) continue;
        uint32_t size = static_cast<uint32_t>(item.declared_size);
        for (int i = 0; i < 4; ++i) bytes[at + size_at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
        patched = true;
      }
    }
  }
  if (patched) write_file(path, bytes);
}

}  // namespace quenlow::test
