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

// A stored entry of an archive written field by field, the way some tools
// do when they always use ZIP64: every size and offset of the central
// directory lives in its ZIP64 extra field, the local header carries ZIP64
// sizes, and ZIP64 end records close it. Zeros are left as holes in the
// file, so an archive past 4 GiB costs neither memory nor disk.
struct Zip64Item {
  std::string name;
  std::string data;
  uint64_t zeros = 0;       // the entry is this many zero bytes instead
  uint64_t gap_before = 0;  // a hole of this many bytes in front of its local header
};
void zip64_sparse_write(const std::filesystem::path& path, const std::vector<Zip64Item>& items);

}  // namespace quenlow::test
