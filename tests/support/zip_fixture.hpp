// Hand-made ZIP archives for tests, written with the ZIP library itself,
// hostile ones too (links, odd names, false declared sizes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
  bool deflate = false;     // the zeros as a deflate stream (about a thousandth of their size) instead of a hole
};
void zip64_sparse_write(const std::filesystem::path& path, const std::vector<Zip64Item>& items);

// An Info-ZIP Unicode Path extra field giving `stored` the UTF-8 `name`
// (the stored name's CRC-32 unless `crc` says another).
std::string unicode_path_field(std::string_view stored, std::string_view name, uint8_t version = 1,
                               std::optional<uint32_t> crc = std::nullopt);

// An entry of an archive built byte by byte, with the faults a hostile or
// careless writer puts in (every field is the truthful one unless set).
struct RawEntry {
  std::string name;
  std::string data;
  bool deflate = false;
  bool descriptor = false;  // sizes and CRC-32 in a data descriptor after the data
  std::string comment;
  std::optional<std::string> local_name;
  std::optional<uint16_t> local_method;
  std::optional<uint64_t> declared_size;        // in both headers
  std::optional<uint64_t> declared_compressed;  // in both headers
  std::optional<uint32_t> crc;                  // in both headers
  std::optional<std::size_t> shares_local_of;   // no local header: the record names entry N's
  bool size_placeholder = false;  // the central size field says 0xFFFFFFFF
  std::string central_extra;      // the central record's extra field, raw
  // 0: listed in the central directory; 1 or 2: only in the first one or in a
  // second one written right after it (the end record names the first).
  int directory = 0;
  std::optional<uint16_t> made_by;  // the central record's "version made by" (Unix, 2.0)
  std::optional<uint16_t> flags;    // in both headers, beside the descriptor's bit (UTF-8 names)
  std::optional<uint16_t> central_flags;   // the central record's flags instead, all bits
  std::optional<uint16_t> version_needed;  // in both headers (2.0)
  std::string local_extra;                 // the local header's extra field, raw
  std::optional<std::string> descriptor_bytes;  // what follows the data instead of the descriptor
};
// ZIP64 end records: plain, or two over the two central directories (see
// RawEntry::directory) that readers may take apart.
enum class RawZip64 {
  none,
  plain,           // the record in front of its locator, the end record holding placeholders
  apart,           // the locator names the first directory's record, written right after it; the
                   // second's stands in front of the locator
  extensible,      // the first's record claims an extensible data sector holding the second's
  fields_differ,   // the 32-bit end record names the first directory, the ZIP64 record the second
  locator_elsewhere,  // the locator names an offset that holds no record; the 32-bit fields repeat the record's
};
struct RawOptions {
  std::string prefix;  // bytes in front of the archive, offsets counted from after them
  std::string comment;
  std::optional<uint64_t> count;           // the end record's entry count
  std::optional<uint64_t> directory_size;  // the end record's central directory size
  std::string before_end;                  // bytes between the central directories and the end record
  bool prefix_counted = false;             // offsets count the prefix too (an adjusted self-extractor)
  std::optional<uint16_t> comment_length;  // the end record's, when not the comment's own
  std::string trailing;                    // bytes after the comment
  RawZip64 zip64 = RawZip64::none;
  uint32_t locator_disks = 1;  // the locator's count of disks
};
std::string zip_raw(const std::vector<RawEntry>& entries, const RawOptions& options = {});

// Archives the strict reader refuses, each after the valid `base` entries:
// the reader's text, and whether the headers alone show the fault (as
// inspection, which reads no data, sees it).
struct HostileZip {
  std::string what;
  std::string bytes;
  std::string fault;
  bool in_headers = true;
};
std::vector<HostileZip> hostile_zips(const std::vector<RawEntry>& base);

// Archives the real ZIP writers on this machine make at test time (Info-ZIP,
// Python's zipfile, bsdtar, 7-Zip; tests/archive_agree/zip_writers.py), in
// `folder`, of a workspace and of the package `package` ("id@version").
struct WriterArchive {
  std::string file;    // the archive's name in the folder
  std::string writer;  // the command that made it
  std::filesystem::path source;  // the folder it was made from
  std::string kind;    // "workspace" or "package"
  bool accepted = true;
  std::string why;     // why it is refused, when it is
};
// Fails the calling test, naming them, when writers are missing.
std::vector<WriterArchive> writer_archives(const std::filesystem::path& folder, const std::string& package);

// Every regular file under `root`, by its relative path, with its bytes.
std::map<std::string, std::string> files_under(const std::filesystem::path& root);

}  // namespace quenlow::test
