// Reads a ZIP archive (central directory, ZIP64, stored and deflate entries)
// through a descriptor the caller owns, so every step reads the very file the
// caller opened and checked, never a path that may have been swapped.
// Entry sizes and offsets come from the ZIP64 extra fields wherever the
// 32-bit fields hold their 0xFFFFFFFF placeholders; the directory's from a
// ZIP64 end record when there is one, whose 32-bit twins must hold their
// placeholders or the same values.
// Strict where other readers disagree or a hostile archive profits: the end
// records are the ones Python's zipfile and Info-ZIP's unzip both take (the
// last end-record signature, with its comment inside the file; a ZIP64 record
// of the standard size right in front of its locator, and at the locator's
// offset unless nothing is there; one disk), the central directory must end
// where its end records begin (after any bytes in front of the archive, and
// in the locator's frame at the locator's offset) and hold exactly the
// entries its end record counts, no entry's local header, data and data
// descriptor may overlap another entry or the central directory, and a
// deflate stream must end exactly at the entry's declared size.
// Each entry's fields are taken only in the forms real writers give them:
// flags among encrypted (refused), deflate options, data descriptor and
// UTF-8; version needed at most 4.5; extra fields whole inside their areas;
// a local header repeating its central record's flags that decide the
// reading, method and name bytes (and CRC-32 and sizes, or a data descriptor
// that does); a name flagged UTF-8 that is UTF-8.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace quenlow {

// The reader's own failure text ("invalid Zip archive: ...", "i/o error: ...").
using ZipFailure = std::string;

struct ZipEntry {
  std::string stored_name;  // the bytes as stored
  // UTF-8 when flagged so (invalid sequences as U+FFFD); else an Info-ZIP
  // Unicode Path field's; else UTF-8 when made on Unix or macOS and valid;
  // else code page 437.
  std::string name;
  uint32_t unix_mode = 0;   // 0 when the entry records none
  uint64_t size = 0;        // declared uncompressed size
  uint64_t compressed_size = 0;
  uint64_t local_offset = 0;  // of its local header
  uint32_t crc = 0;
  uint16_t method = 0;
  uint16_t flags = 0;
  bool encrypted = false;
  // By the name other readers show, which is the one extracted.
  bool folder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
  bool symlink() const { return (unix_mode & 0170000) == 0120000; }
};

// Where an entry's central-directory record stands, to come back to it.
struct ZipPosition {
  uint64_t directory_offset = 0;
  uint64_t index = 0;
};

class ZipReader {
 public:
  // Reads the central directory's end record; `fd` stays owned by the caller
  // and must outlive the reader. Reads use pread, so the descriptor's offset
  // is left alone.
  static std::expected<ZipReader, ZipFailure> open(int fd);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  uint64_t entry_count() const { return count_; }

  // Where the central directory stands, and where its end records start.
  uint64_t directory_offset() const { return directory_offset_; }
  uint64_t directory_end() const { return directory_end_; }

  // Entries in central-directory order: first() then next() until it answers false.
  // The first call of first() or go_to() reads the whole central directory
  // once and checks its count and the entries' places.
  std::expected<bool, ZipFailure> first();
  std::expected<bool, ZipFailure> next();
  // The current entry's central-directory record.
  std::expected<ZipEntry, ZipFailure> current();
  // The current entry's place, and a return to a place found earlier (on
  // this reader or another one of the same descriptor).
  std::expected<ZipPosition, ZipFailure> position();
  std::expected<void, ZipFailure> go_to(const ZipPosition& position);

  // Reads the current entry's local header and prepares its data; refuses
  // encrypted entries and methods other than stored and deflate.
  std::expected<void, ZipFailure> open_entry(const ZipEntry& entry, bool headers_only = false);
  // Decompressed data, never past the declared size; 0 at the end, after
  // which the CRC-32 has been checked ("Invalid checksum"). May answer less
  // than the buffer holds before the end (a deflate entry at most 4 GiB - 1
  // bytes a call).
  std::expected<std::size_t, ZipFailure> read(void* buffer, std::size_t size);
  void close_entry();

  // Another reader of the same descriptor that shares what this one learnt
  // of the central directory (for one reader per thread).
  std::expected<ZipReader, ZipFailure> another();

  struct Source;  // the descriptor, its read cache and the open entry
  struct Layout;  // where each entry's local header stands, in file order

 private:
  ZipReader() = default;
  std::expected<void, ZipFailure> directory_check();
  std::unique_ptr<Source> source_;
  std::shared_ptr<const Layout> layout_;
  uint64_t count_ = 0;
  uint64_t base_ = 0;  // bytes in front of the archive (a self-extractor's stub), added to every offset
  uint64_t directory_offset_ = 0;
  uint64_t directory_end_ = 0;
  uint64_t cursor_ = 0;  // the current record's offset in the file
  uint64_t index_ = 0;
  bool at_entry_ = false;
  bool entry_open_ = false;
};

}  // namespace quenlow
