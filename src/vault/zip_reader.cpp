/*
 * Reads ZIP archives through minizip from an open file descriptor. minizip's file callbacks all
 * work on one heap-allocated Source, which holds the position, a read cache, the first read error
 * and the checks for the open entry. A caller moves with first, next or go_to, calls current for
 * the entry's facts, then open_entry, and calls read until it returns 0. That last read is what
 * compares size and CRC-32, so an entry left early is not verified.
 */
#include "vault/zip_reader.hpp"

#include <minizip/unzip.h>
#include <unicode/ucnv.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"

namespace quenlow {

struct ZipReader::Source {
  int fd = -1;
  uint64_t pos = 0;
  uint64_t size = 0;
  int last_errno = 0;
  // A ZIP name length is a 16-bit field, at most 65535, so any stored name fits.
  std::vector<char> name_buffer = std::vector<char>(65536);
  // The ZIP library reads a header field at a time; those small reads come
  // from here, refilled a piece at a time from the descriptor.
  static constexpr std::size_t kCache = 65536;
  std::unique_ptr<char[]> cache = std::make_unique_for_overwrite<char[]>(kCache);
  // The cache holds file bytes from cache_start up to, but not including, cache_start +
  // cache_size; a size of 0 means nothing is cached.
  uint64_t cache_start = 0;
  std::size_t cache_size = 0;
  // The open entry.
  uint64_t expected_size = 0;
  // Set by current(), not by open_entry(), unlike the three other fields of the open entry.
  uint32_t expected_crc = 0;
  uint64_t read_total = 0;
  uint32_t crc = 0;
};

namespace {

using Source = ZipReader::Source;

// Hands the Source back as the stream, which is how each later callback receives it.
voidpf source_open(voidpf opaque, const void*, int) { return opaque; }

// pread of everything asked for or up to the end of the file.
bool pread_full(Source& s, char* to, std::size_t size, uint64_t at, std::size_t& got) {
  // pread takes its offset explicitly, so the descriptor's own position neither matters nor moves.
  // Success with got below size means the file ended.
  got = 0;
  while (got < size) {
    ssize_t n = ::pread(s.fd, to + got, size - got, static_cast<off_t>(at + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      s.last_errno = errno;
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Serves a read from the cache, refills it for small remainders and goes straight to the file for
// large ones. A short count means end of file or an error, and last_errno tells which.
uLong source_read(voidpf, voidpf stream, void* buf, uLong size) {
  auto* s = static_cast<Source*>(stream);
  char* out = static_cast<char*>(buf);
  uLong done = 0;
  while (done < size) {
    if (s->pos >= s->cache_start && s->pos < s->cache_start + s->cache_size) {
      std::size_t offset = static_cast<std::size_t>(s->pos - s->cache_start);
      std::size_t n = std::min<std::size_t>(size - done, s->cache_size - offset);
      std::memcpy(out + done, s->cache.get() + offset, n);
      done += n;
      s->pos += n;
      continue;
    }
    std::size_t got = 0;
    // A remainder that would fill the cache skips it. Asked for 100000 bytes with 10 cached, the
    // loop copies 10, then reads 99990 directly into the caller's buffer; the cached range stays
    // valid.
    if (size - done >= Source::kCache) {
      pread_full(*s, out + done, size - done, s->pos, got);  // a failure is left in last_errno
      done += got;
      s->pos += got;
      break;
    }
    // Emptied first because a failed refill may already have overwritten part of the buffer, and
    // the old range would then describe wrong bytes.
    s->cache_size = 0;
    if (!pread_full(*s, s->cache.get(), Source::kCache, s->pos, got) || got == 0) break;
    s->cache_start = s->pos;
    s->cache_size = got;
  }
  return done;
}

uLong source_write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T source_tell(voidpf, voidpf stream) { return static_cast<Source*>(stream)->pos; }

long source_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<Source*>(stream);
  uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? s->pos : s->size;
  uint64_t target = base + offset;
  // The sum is unsigned, so a result below base means it wrapped around. A target past the end is
  // accepted; reads there return 0 bytes.
  if (target < base) return -1;
  s->pos = target;
  return 0;
}

// The descriptor stays open: it came from the caller of open(), who still has to close it.
int source_close(voidpf, voidpf) { return 0; }
int source_error(voidpf, voidpf stream) { return static_cast<Source*>(stream)->last_errno; }

// EIO stands in when the library reports an I/O error but no callback recorded an errno.
ZipFailure io_failure(const Source& s) { return "i/o error: " + os_error_text(s.last_errno ? s.last_errno : EIO); }

ZipFailure failure_of(int code, const Source& s, std::string_view what) {
  // The errno is looked at first, since a failed read reaches the library as a short one and could
  // pass for a damaged archive. Nothing resets last_errno, so later failures are reported as I/O
  // errors too.
  if (s.last_errno || code == UNZ_ERRNO) return io_failure(s);
  return "invalid Zip archive: " + std::string(what);
}

// Turns a code page 437 name into UTF-8. Pure ASCII is returned as it is, without opening a
// converter; if ICU fails, the bytes are sanitized as UTF-8 instead.
std::string cp437_decode(std::string_view bytes) {
  bool ascii = true;
  for (unsigned char c : bytes) ascii = ascii && c < 0x80;
  if (ascii) return std::string(bytes);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open("ibm-437", &status);
  if (U_FAILURE(status)) return utf8_sanitize(bytes);
  std::vector<UChar> wide(bytes.size() * 2 + 1);
  int32_t len = ucnv_toUChars(conv, wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &status);
  ucnv_close(conv);
  if (U_FAILURE(status)) return utf8_sanitize(bytes);
  std::string out;
  // Three bytes per UTF-16 unit is the most the loop below writes.
  out.reserve(static_cast<std::size_t>(len) * 3);
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U16_NEXT(wide.data(), i, len, c);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // Two-byte form: 0x82 is U+00E9 in this code page and becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // Three-byte form: 0xB0 is U+2591 and becomes E2 96 91. No longer form is needed, as the
      // code page has no character above U+FFFF.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

std::expected<ZipReader, ZipFailure> ZipReader::open(int fd) {
  ZipReader reader;
  // On the heap so that its address survives moves of the reader; minizip keeps the raw pointer
  // set as opaque below.
  reader.source_ = std::make_unique<Source>();
  Source& s = *reader.source_;
  s.fd = fd;
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) {
    s.last_errno = errno;
    return std::unexpected(io_failure(s));
  }
  s.size = static_cast<uint64_t>(end);

  zlib_filefunc64_def functions{};
  functions.zopen64_file = source_open;
  functions.zread_file = source_read;
  functions.zwrite_file = source_write;
  functions.ztell64_file = source_tell;
  functions.zseek64_file = source_seek;
  functions.zclose_file = source_close;
  functions.zerror_file = source_error;
  functions.opaque = &s;
  // The name is a placeholder, since source_open ignores it.
  reader.handle_ = unzOpen2_64("archive", &functions);
  if (!reader.handle_) {
    if (s.last_errno) return std::unexpected(io_failure(s));
    // The ZIP library never finds an end record at offset 0: an archive of
    // no entries is that record alone (and maybe its comment).
    unsigned char end[22];
    // Bytes 8 to 11 are the two entry counts and must be zero; bytes 20 and 21 are the comment
    // length, low byte first. The record and comment must fill the file exactly: a 5-byte comment
    // needs a size of 27. The reader returned here has no handle.
    if (s.size >= 22 && ::pread(fd, end, 22, 0) == 22 && std::memcmp(end, "PK\x05\x06", 4) == 0 &&
        end[8] == 0 && end[9] == 0 && end[10] == 0 && end[11] == 0 && 22u + (end[20] | (end[21] << 8)) == s.size)
      return reader;
    return std::unexpected(ZipFailure("invalid Zip archive: Could not find central directory end"));
  }
  unz_global_info64 info{};
  if (int code = unzGetGlobalInfo64(reader.handle_, &info); code != UNZ_OK)
    return std::unexpected(failure_of(code, s, "Could not read the central directory"));
  reader.count_ = info.number_entry;
  return reader;
}

// Clearing the other handle and its open flag keeps its destructor from closing the same archive
// again.
ZipReader::ZipReader(ZipReader&& other) noexcept
    : source_(std::move(other.source_)),
      handle_(std::exchange(other.handle_, nullptr)),
      count_(other.count_),
      entry_open_(std::exchange(other.entry_open_, false)) {}

ZipReader& ZipReader::operator=(ZipReader&& other) noexcept {
  if (this != &other) {
    // Destroying in place closes the old archive, then the move constructor rebuilds the object.
    // The self check is vital: without it the reader would destroy the state it is about to take.
    this->~ZipReader();
    new (this) ZipReader(std::move(other));
  }
  return *this;
}

ZipReader::~ZipReader() {
  if (!handle_) return;  // also the empty archive
  if (entry_open_) unzCloseCurrentFile(handle_);
  // Runs before the members are destroyed, so the Source that minizip's callbacks use still
  // exists.
  unzClose(handle_);
}

std::expected<bool, ZipFailure> ZipReader::first() {
  // Answered before the handle is used, because an empty archive has none.
  if (count_ == 0) return false;
  int code = unzGoToFirstFile(handle_);
  if (code == UNZ_END_OF_LIST_OF_FILE) return false;
  if (code != UNZ_OK) return std::unexpected(failure_of(code, *source_, "Could not read a central directory record"));
  return true;
}

std::expected<bool, ZipFailure> ZipReader::next() {
  // The open entry belongs to the current position, so it is closed before moving on.
  close_entry();
  int code = unzGoToNextFile(handle_);
  if (code == UNZ_END_OF_LIST_OF_FILE) return false;
  if (code != UNZ_OK) return std::unexpected(failure_of(code, *source_, "Could not read a central directory record"));
  return true;
}

// Describes the entry the archive stands on without opening its data, and remembers its CRC-32 for
// read().
std::expected<ZipEntry, ZipFailure> ZipReader::current() {
  Source& s = *source_;
  unz_file_info64 info{};
  int code = unzGetCurrentFileInfo64(handle_, &info, s.name_buffer.data(), s.name_buffer.size(), nullptr, 0, nullptr, 0);
  if (code != UNZ_OK) return std::unexpected(failure_of(code, s, "Could not read a central directory record"));
  ZipEntry entry;
  entry.stored_name.assign(s.name_buffer.data(), std::min<std::size_t>(info.size_filename, s.name_buffer.size()));
  // Flag bit 11 marks a UTF-8 name; without it the name is taken as code page 437. stored_name
  // keeps the raw bytes either way.
  entry.name = (info.flag & 0x800) ? utf8_sanitize(entry.stored_name) : cp437_decode(entry.stored_name);
  // The high half of the external attributes is a Unix mode unless the entry was made on MS-DOS.
  if ((info.version >> 8) != 0) entry.unix_mode = static_cast<uint32_t>(info.external_fa >> 16);
  entry.size = info.uncompressed_size;
  entry.compressed_size = info.compressed_size;
  entry.method = static_cast<uint16_t>(info.compression_method);
  entry.encrypted = (info.flag & 1) != 0;
  s.expected_crc = static_cast<uint32_t>(info.crc);
  return entry;
}

std::expected<ZipPosition, ZipFailure> ZipReader::position() {
  unz64_file_pos pos{};
  int code = unzGetFilePos64(handle_, &pos);
  if (code != UNZ_OK) return std::unexpected(failure_of(code, *source_, "Could not read a central directory record"));
  return ZipPosition{pos.pos_in_zip_directory, pos.num_of_file};
}

std::expected<void, ZipFailure> ZipReader::go_to(const ZipPosition& position) {
  // The expected CRC-32 is not updated by the jump, so current() has to be called again before the
  // entry is opened and read.
  close_entry();
  unz64_file_pos pos{position.directory_offset, position.index};
  int code = unzGoToFilePos64(handle_, &pos);
  if (code != UNZ_OK) return std::unexpected(failure_of(code, *source_, "Could not read a central directory record"));
  return {};
}

// Opens the entry the archive stands on; the argument supplies only its facts, so it must come
// from current() at this same position. Encrypted entries and methods other than stored and
// deflate are refused before minizip is asked.
std::expected<void, ZipFailure> ZipReader::open_entry(const ZipEntry& entry, bool headers_only) {
  close_entry();
  Source& s = *source_;
  if (entry.encrypted) return std::unexpected(ZipFailure("unsupported Zip archive: Password required to decrypt file"));
  if (entry.method != 0 && entry.method != Z_DEFLATED)
    return std::unexpected("compression method not supported: " + std::to_string(entry.method));
  int method = 0, level = 0;
  // The last argument is minizip's raw mode, which delivers data without inflating it; a deflated
  // entry opened with headers_only is therefore not meant for read().
  int code = unzOpenCurrentFile2(handle_, &method, &level, headers_only ? 1 : 0);
  if (code != UNZ_OK) return std::unexpected(failure_of(code, s, "Invalid local file header"));
  entry_open_ = true;
  s.expected_size = entry.size;
  s.read_total = 0;
  s.crc = crc32(0L, Z_NULL, 0);
  return {};
}

std::expected<std::size_t, ZipFailure> ZipReader::read(void* buffer, std::size_t size) {
  Source& s = *source_;
  if (!entry_open_) return std::unexpected(ZipFailure("invalid Zip archive: no entry is open"));
  // Capped at 1 GiB so the count fits the int result; a larger request is answered in part and the
  // caller reads again.
  int n = unzReadCurrentFile(handle_, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
  if (n < 0) {
    if (n == UNZ_ERRNO || s.last_errno) return std::unexpected(io_failure(s));
    return std::unexpected(ZipFailure("Corrupt deflate stream"));
  }
  // Size and CRC-32 grow with each piece. A result of 0 counts as the end, so asking for 0 bytes
  // midway would run the final check too early and fail.
  if (n > 0) {
    s.crc = crc32(s.crc, static_cast<const Bytef*>(buffer), static_cast<uInt>(n));
    s.read_total += static_cast<uint64_t>(n);
    return static_cast<std::size_t>(n);
  }
  // The end: the data must be whole and match its CRC-32, whatever the
  // inflater thought of the stream.
  if (s.read_total != s.expected_size || s.crc != s.expected_crc) return std::unexpected(ZipFailure("Invalid checksum"));
  return 0;
}

void ZipReader::close_entry() {
  if (!entry_open_) return;
  // The result is ignored, as read() does its own check of the data. Calling this with no entry
  // open does nothing.
  unzCloseCurrentFile(handle_);
  entry_open_ = false;
}

}  // namespace quenlow
