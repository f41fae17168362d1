// Hand-made ZIP archives for tests, written with the ZIP library itself,
// hostile ones too (links, odd names, false declared sizes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quenlow::test {

struct ZipItem {
  std::string name;
  std::string data;
  uint32_t unix_mode = 0100644;  // 0: an entry made on MS-DOS, with no mode
  bool deflate = true;
  // Declared uncompressed size when not the data's (patched after writing).
  int64_t declared_size = -1;
};

void zip_write(const std::filesystem::path& path, const std::vector<ZipItem>& items);

}  // namespace quenlow::test
