#include "archive/zip_reader.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"

namespace quenlow {

struct ZipReader::Source {
  int fd = -1;
  uint64_t size = 0;
  int last_errno = 0;
  // Central-directory records are small and read one after another: they
  // come from here, refilled a piece at a time from the descriptor.
  static constexpr std::size_t kCache = 65536;
  std::unique_ptr<unsigned char[]> cache = std::make_unique_for_overwrite<unsigned char[]>(kCache);
  uint64_t cache_start = 0;
  std::size_t cache_size = 0;
  std::vector<unsigned char> record;  // the current record's name, extra field and comment
  uint64_t record_at = UINT64_MAX;    // which record `record_length` belongs to
  uint64_t record_length = 0;

  // The open entry.
  uint16_t method = 0;
  uint64_t in_at = 0;    // next compressed byte in the file
  uint64_t in_left = 0;  // compressed bytes not yet read
  std::string name;  // of the open entry, for its refusals
  uint64_t expected_size = 0;
  uint32_t expected_crc = 0;
  uint64_t read_total = 0;
  uint32_t crc = 0;
  bool stream_end = false;
  static constexpr std::size_t kInput = 131072;
  std::unique_ptr<unsigned char[]> input;
  std::unique_ptr<inflate_state> inflater;
};

namespace {

using Source = ZipReader::Source;

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kLocatorSignature = 0x07064b50;
constexpr std::size_t kEndSize = 22, kLocatorSize = 20, kEnd64Size = 56, kCentralSize = 46, kLocalSize = 30;
constexpr uint32_t kPlaceholder32 = 0xFFFFFFFF;
constexpr uint16_t kPlaceholder16 = 0xFFFF;

uint64_t le(const unsigned char* at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

ZipFailure invalid(std::string_view what) { return "invalid Zip archive: " + std::string(what); }
ZipFailure io_failure(const Source& s) { return "i/o error: " + os_error_text(s.last_errno ? s.last_errno : EIO); }

// Exactly `size` bytes at `at`, or the failure: past the end of the file is
// the archive's fault, a failed read the disk's.
std::expected<void, ZipFailure> pread_exact(Source& s, unsigned char* to, std::size_t size, uint64_t at,
                                            std::string_view what) {
  if (at > s.size || size > s.size - at) return std::unexpected(invalid(what));
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(s.fd, to + got, size - got, static_cast<off_t>(at + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      s.last_errno = errno;
      return std::unexpected(io_failure(s));
    }
    if (n == 0) return std::unexpected(invalid(what));  // the file shrank
    got += static_cast<std::size_t>(n);
  }
  return {};
}

// The same through the cache, for the central directory's small reads.
std::expected<const unsigned char*, ZipFailure> cached(Source& s, uint64_t at, std::size_t size, std::string_view what) {
  if (at >= s.cache_start && at - s.cache_start + size <= s.cache_size) return s.cache.get() + (at - s.cache_start);
  if (at > s.size || size > s.size - at) return std::unexpected(invalid(what));
  const std::size_t fill = static_cast<std::size_t>(std::min<uint64_t>(Source::kCache, s.size - at));
  s.cache_size = 0;
  if (auto read = pread_exact(s, s.cache.get(), fill, at, what); !read) return std::unexpected(read.error());
  s.cache_start = at;
  s.cache_size = fill;
  return s.cache.get();
}

constexpr std::string_view kZip64Length = "ZIP64 extra field has the wrong length";

// The ZIP64 extended information among `extra`'s fields, or nullopt. A ZIP64
// field running past the extra area is an error; other fields that do are
// left alone, as other readers leave them.
std::expected<std::optional<std::span<const unsigned char>>, ZipFailure> zip64_field(
    std::span<const unsigned char> extra) {
  while (extra.size() >= 4) {
    const uint16_t id = static_cast<uint16_t>(le(extra.data(), 2));
    const std::size_t length = static_cast<std::size_t>(le(extra.data() + 2, 2));
    if (length > extra.size() - 4) {
      if (id == 0x0001) return std::unexpected(invalid(kZip64Length));
      break;
    }
    if (id == 0x0001) return extra.subspan(4, length);
    extra = extra.subspan(4 + length);
  }
  return std::nullopt;
}

// Takes the next 8-byte value of a ZIP64 field for each 32-bit field that
// holds the placeholder, in the order the format lists them.
bool zip64_take(std::span<const unsigned char>& field, uint64_t& value) {
  if (value != kPlaceholder32) return true;
  if (field.size() < 8) return false;
  value = le(field.data(), 8);
  field = field.subspan(8);
  return true;
}

// Code page 437's upper half as the format and every other reader map it
// (0xE6 is the micro sign; IBM's own table, ICU's, says Greek mu).
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

std::string cp437_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    const char32_t u = c < 0x80 ? c : kCp437High[c - 0x80];
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

constexpr uint16_t kUtf8Flag = 0x800;
constexpr uint16_t kUnicodePathId = 0x7075;

// The name an Info-ZIP Unicode Path field gives the stored bytes (version 1,
// the stored name's CRC-32, the name in UTF-8), or nullopt. A field of
// another version or CRC-32 was left by a tool that changed the name without
// it, and an empty one says nothing: unzip passes over both. One that is not
// UTF-8 has no name to give, and unzip cannot unpack it; two fields may each
// be the one another reader takes: both refused.
// `shown` names the entry in a refusal.
std::expected<std::optional<std::string>, ZipFailure> unicode_path(std::span<const unsigned char> extra,
                                                                   std::string_view stored, std::string_view shown) {
  std::optional<std::span<const unsigned char>> found;
  while (extra.size() >= 4) {
    const uint16_t id = static_cast<uint16_t>(le(extra.data(), 2));
    const std::size_t length = static_cast<std::size_t>(le(extra.data() + 2, 2));
    if (length > extra.size() - 4) break;
    if (id == kUnicodePathId) {
      if (found) return std::unexpected(invalid("Repeated Unicode path field: " + std::string(shown)));
      found = extra.subspan(4, length);
    }
    extra = extra.subspan(4 + length);
  }
  if (found && found->size() < 5) return std::unexpected(invalid("Malformed Unicode path field: " + std::string(shown)));
  if (!found || (*found)[0] != 1 ||
      le(found->data() + 1, 4) != crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(stored.data()), stored.size()))
    return std::nullopt;
  const std::string_view name(reinterpret_cast<const char*>(found->data()) + 5, found->size() - 5);
  if (name.empty()) return std::nullopt;
  if (!utf8_is_valid(name)) return std::unexpected(invalid("Unicode path field is not UTF-8: " + std::string(shown)));
  return std::string(name);
}

// The name the stored bytes read as without a Unicode Path field (invalid
// UTF-8 of a flagged name as U+FFFD): how a refusal shows it before it has
// been read whole.
std::string name_shown(std::string_view stored, uint16_t flags, uint16_t made_by) {
  const unsigned host = made_by >> 8;
  if (flags & kUtf8Flag) return utf8_sanitize(stored);
  return (host == 3 || host == 19) && utf8_is_valid(stored) ? std::string(stored) : cp437_decode(stored);
}

// A name as its maker stored it: UTF-8 when flagged so (and refused when it
// is not, as other readers refuse it); else the Unicode Path field's; else
// UTF-8 when made on Unix or macOS, whose tools write the locale's bytes
// (UTF-8 nearly everywhere) without the flag, and when the bytes are valid
// UTF-8; else code page 437, the format's own.
std::expected<std::string, ZipFailure> name_decode(std::string_view stored, uint16_t flags, uint16_t made_by,
                                                   std::span<const unsigned char> extra) {
  if ((flags & kUtf8Flag) && !utf8_is_valid(stored))
    return std::unexpected(invalid("Entry name flagged as UTF-8 is not UTF-8: " + utf8_sanitize(stored)));
  std::string plain = name_shown(stored, flags, made_by);
  auto unicode = TRY(unicode_path(extra, stored, plain));
  if (!unicode) return plain;
  // unzip keeps a flagged name, newer zipfile takes the field's.
  if ((flags & kUtf8Flag) && *unicode != plain)
    return std::unexpected(invalid("Unicode path field differs from the entry's name: " + plain));
  return std::move(*unicode);
}


// The forms the writers met here give the fields both headers share; any
// other form is read one way by one reader and another way by the next.
// Flags: encrypted (refused when the entry is opened), deflate options,
// data descriptor, UTF-8 name. Version needed: at most ZIP64's 4.5, the
// newest the stored and deflate methods need.
constexpr uint16_t kKnownFlags = 0x0001 | 0x0006 | 0x0008 | kUtf8Flag;
constexpr unsigned kMaxVersionNeeded = 45;

// Every extra field lies whole inside its area, and nothing trails the last.
bool extras_whole(std::span<const unsigned char> extra) {
  while (extra.size() >= 4) {
    const std::size_t length = static_cast<std::size_t>(le(extra.data() + 2, 2));
    if (length > extra.size() - 4) return false;
    extra = extra.subspan(4 + length);
  }
  return extra.empty();
}

std::expected<void, ZipFailure> header_fields_check(uint16_t version_needed, uint16_t flags,
                                                    std::span<const unsigned char> extra, std::string_view where,
                                                    std::string_view shown) {
  // Writers leave the upper byte 0; some readers take it for a host system
  // whose features the entry needs.
  const unsigned version = version_needed & 0xFF, host = version_needed >> 8;
  if (version > kMaxVersionNeeded || host != 0)
    return std::unexpected(ZipFailure(fmt::format("unsupported Zip archive: Version needed to extract {}.{}{} in the {}: {}",
                                                  version / 10, version % 10,
                                                  host ? fmt::format(" on host system {}", host) : "", where, shown)));
  if (flags & ~kKnownFlags)
    return std::unexpected(ZipFailure(fmt::format("unsupported Zip archive: General purpose flags 0x{:04x} in the {}: {}",
                                                  flags & ~kKnownFlags, where, shown)));
  if (!extras_whole(extra))
    return std::unexpected(invalid(fmt::format("Extra field runs past the end of its area in the {}: {}", where, shown)));
  return {};
}

struct EndRecords {
  uint64_t count = 0;
  uint64_t directory_size = 0;
  uint64_t directory_offset = 0;
  uint64_t first_record = 0;  // where the end records begin: the central directory stops before
};

// The end of central directory record, and the ZIP64 end record its locator
// points to, if any. Both are taken where the common readers take them, so
// that no archive lists one set of entries here and another there: the end
// record is the last signature in the file's tail (unless the file's last 22
// bytes are an end record without comment), and nothing earlier is tried when
// it is broken; the ZIP64 record stands right in front of its locator, and
// the locator's offset names it or holds no record at all.
std::expected<EndRecords, ZipFailure> end_records_read(Source& s) {
  constexpr std::string_view kNoEnd = "Could not find central directory end";
  // The end record, at most a 65,535-byte comment, and one byte more, as
  // Python's zipfile searches.
  const std::size_t tail = static_cast<std::size_t>(std::min<uint64_t>(s.size, kEndSize + 65536));
  if (tail < kEndSize) return std::unexpected(invalid(kNoEnd));
  std::vector<unsigned char> bytes(tail);
  if (auto read = pread_exact(s, bytes.data(), tail, s.size - tail, kNoEnd); !read) return std::unexpected(read.error());
  std::size_t found = tail - kEndSize;
  if (le(bytes.data() + found, 4) != kEndSignature || le(bytes.data() + found + 20, 2) != 0) {
    found = tail;
    for (std::size_t at = tail - 3; at-- > 0;) {
      if (le(bytes.data() + at, 4) == kEndSignature) {
        found = at;
        break;
      }
    }
    if (found == tail || tail - found < kEndSize) return std::unexpected(invalid(kNoEnd));
  }
  const unsigned char* end = bytes.data() + found;
  // A comment longer than the bytes that follow: the record does not
  // describe this file, and readers part ways over what to make of it.
  if (le(end + 20, 2) > tail - found - kEndSize)
    return std::unexpected(invalid("The end record's comment runs past the end of the file"));
  const uint64_t end_at = s.size - tail + found;
  EndRecords out;
  uint64_t disk = le(end + 4, 2), directory_disk = le(end + 6, 2), disk_count = le(end + 8, 2);
  out.count = le(end + 10, 2);
  out.directory_size = le(end + 12, 4);
  out.directory_offset = le(end + 16, 4);
  out.first_record = end_at;

  unsigned char locator[kLocatorSize];
  bool zip64 = end_at >= kLocatorSize &&
               pread_exact(s, locator, kLocatorSize, end_at - kLocatorSize, "Invalid ZIP64 end locator").has_value() &&
               le(locator, 4) == kLocatorSignature;
  if (zip64) {
    if (le(locator + 4, 4) != 0 || le(locator + 16, 4) > 1)
      return std::unexpected(ZipFailure("unsupported Zip archive: Multi-disk archives are not supported"));
    if (le(locator + 16, 4) != 1) return std::unexpected(invalid("The ZIP64 end locator counts no disk"));
    // A record at the locator's offset is the record (Info-ZIP reads it
    // there), and it must stand right in front of the locator (where
    // Python's zipfile reads it). Only an offset that holds no record at
    // all, as in an archive behind a self-extractor's stub whose offsets
    // were never moved, leaves the record in front of the locator to take.
    constexpr std::string_view kBad64 = "Invalid ZIP64 end of central directory record";
    const uint64_t locator_at = end_at - kLocatorSize;
    if (locator_at < kEnd64Size) return std::unexpected(invalid(kBad64));
    const uint64_t record_at = locator_at - kEnd64Size;
    const uint64_t pointed = le(locator + 8, 8);
    unsigned char signature[4];
    if (pointed != record_at && pointed <= s.size - 4 &&
        pread_exact(s, signature, 4, pointed, kBad64).has_value() && le(signature, 4) == kEnd64Signature)
      return std::unexpected(invalid("The ZIP64 end record does not end where its locator begins"));
    unsigned char record[kEnd64Size];
    TRYV(pread_exact(s, record, kEnd64Size, record_at, kBad64));
    // No writer met here uses the extensible data sector: a record that
    // claims one is read one way by one reader and another by the next.
    if (le(record, 4) != kEnd64Signature || le(record + 4, 8) != kEnd64Size - 12)
      return std::unexpected(invalid(kBad64));
    const uint64_t disk64 = le(record + 16, 4), directory_disk64 = le(record + 20, 4), disk_count64 = le(record + 24, 8);
    const uint64_t count64 = le(record + 32, 8), size64 = le(record + 40, 8), offset64 = le(record + 48, 8);
    // Each 32-bit field says the same as its ZIP64 one, or that it does not fit.
    auto agrees = [](uint64_t value, uint64_t value64, uint64_t placeholder) {
      return value == placeholder || value == value64;
    };
    // In the locator's frame the central directory ends where the record
    // begins, whether or not bytes in front of the archive moved them both.
    if (offset64 > pointed || size64 != pointed - offset64)
      return std::unexpected(invalid("The central directory does not end where the ZIP64 end record begins"));
    if (!agrees(disk, disk64, kPlaceholder16) || !agrees(directory_disk, directory_disk64, kPlaceholder16) ||
        !agrees(disk_count, disk_count64, kPlaceholder16) || !agrees(out.count, count64, kPlaceholder16) ||
        !agrees(out.directory_size, size64, kPlaceholder32) || !agrees(out.directory_offset, offset64, kPlaceholder32))
      return std::unexpected(invalid("The end record and the ZIP64 end record disagree"));
    disk = disk64;
    directory_disk = directory_disk64;
    disk_count = disk_count64;
    out.count = count64;
    out.directory_size = size64;
    out.directory_offset = offset64;
    out.first_record = record_at;
  }
  if (disk != 0 || directory_disk != 0 || disk_count != out.count)
    return std::unexpected(ZipFailure("unsupported Zip archive: Multi-disk archives are not supported"));
  return out;
}

// One central-directory record's facts, without the name decoded.
struct Record {
  uint64_t length = 0;  // of the whole record
  uint16_t made_by = 0;
  uint32_t external = 0;
};

// Reads the record at `at`, which must lie whole before `end`, into `entry`
// (all but its decoded name), with the ZIP64 values in place.
std::expected<Record, ZipFailure> record_read(Source& s, uint64_t at, uint64_t end, ZipEntry& entry) {
  constexpr std::string_view kBad = "Invalid central directory header";
  if (at > end || end - at < kCentralSize) return std::unexpected(invalid(kBad));
  const unsigned char* fixed = TRY(cached(s, at, kCentralSize, kBad));
  if (le(fixed, 4) != kCentralSignature) return std::unexpected(invalid(kBad));
  Record record;
  record.made_by = static_cast<uint16_t>(le(fixed + 4, 2));
  const uint16_t version_needed = static_cast<uint16_t>(le(fixed + 6, 2));
  entry.flags = static_cast<uint16_t>(le(fixed + 8, 2));
  entry.method = static_cast<uint16_t>(le(fixed + 10, 2));
  entry.crc = static_cast<uint32_t>(le(fixed + 16, 4));
  entry.compressed_size = le(fixed + 20, 4);
  entry.size = le(fixed + 24, 4);
  const std::size_t name_length = le(fixed + 28, 2), extra_length = le(fixed + 30, 2), comment_length = le(fixed + 32, 2);
  uint64_t disk = le(fixed + 34, 2);
  record.external = static_cast<uint32_t>(le(fixed + 38, 4));
  entry.local_offset = le(fixed + 42, 4);
  record.length = kCentralSize + name_length + extra_length + comment_length;
  if (end - at < record.length) return std::unexpected(invalid(kBad));
  s.record.resize(name_length + extra_length);
  if (!s.record.empty()) {
    if (s.record.size() <= Source::kCache) {
      const unsigned char* rest = TRY(cached(s, at + kCentralSize, s.record.size(), kBad));
      std::memcpy(s.record.data(), rest, s.record.size());
    } else {
      TRYV(pread_exact(s, s.record.data(), s.record.size(), at + kCentralSize, kBad));
    }
  }
  s.record_at = at;
  s.record_length = record.length;

  const std::string_view stored(reinterpret_cast<const char*>(s.record.data()), name_length);
  TRYV(header_fields_check(version_needed, entry.flags,
                           std::span<const unsigned char>(s.record).subspan(name_length), "central directory",
                           name_shown(stored, entry.flags, record.made_by)));

  // A placeholder with no ZIP64 field at all is taken as the value it says.
  auto field = TRY(zip64_field(std::span<const unsigned char>(s.record).subspan(name_length)));
  if (field) {
    bool whole = zip64_take(*field, entry.size) && zip64_take(*field, entry.compressed_size) &&
                 zip64_take(*field, entry.local_offset);
    if (whole && disk == kPlaceholder16) {
      whole = field->size() >= 4;
      if (whole) disk = le(field->data(), 4);
    }
    if (!whole) return std::unexpected(invalid(kZip64Length));
  }
  if (disk != 0 && disk != kPlaceholder16)
    return std::unexpected(ZipFailure("unsupported Zip archive: Multi-disk archives are not supported"));
  entry.stored_name.assign(reinterpret_cast<const char*>(s.record.data()), name_length);
  return record;
}

constexpr uint32_t kDescriptorSignature = 0x08074b50;

// The data descriptor after an entry's data, before `limit` (the next local
// header or the central directory): with or without its signature, with
// 32- or 64-bit sizes, and saying what the central directory says. Readers
// that find the next header from it, or that keep its room free of other
// entries, then agree on where the entry ends.
std::expected<void, ZipFailure> descriptor_check(Source& s, uint64_t at, uint64_t limit, const ZipEntry& entry) {
  if (at > limit || limit - at < 12)
    return std::unexpected(invalid("Data descriptor has no room before what follows: " + entry.name));
  unsigned char bytes[24];
  const std::size_t room = static_cast<std::size_t>(std::min<uint64_t>(sizeof bytes, limit - at));
  TRYV(pread_exact(s, bytes, room, at, "Invalid data descriptor"));
  auto agrees = [&](std::size_t from, int width) {
    const std::size_t length = 4 + 2 * static_cast<std::size_t>(width);
    return from + length <= room && le(bytes + from, 4) == entry.crc &&
           le(bytes + from + 4, width) == entry.compressed_size && le(bytes + from + 4 + width, width) == entry.size;
  };
  const bool signature = le(bytes, 4) == kDescriptorSignature;
  if ((signature && (agrees(4, 4) || agrees(4, 8))) || agrees(0, 4) || agrees(0, 8)) return {};
  return std::unexpected(invalid("Data descriptor differs from the central directory: " + entry.name));
}

}  // namespace

struct ZipReader::Layout {
  std::vector<uint64_t> local_offsets;  // in the file, sorted; one per entry
};

std::expected<ZipReader, ZipFailure> ZipReader::open(int fd) {
  ZipReader reader;
  reader.source_ = std::make_unique<Source>();
  Source& s = *reader.source_;
  s.fd = fd;
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    s.last_errno = errno;
    return std::unexpected(io_failure(s));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(invalid("Not a regular file"));
  // Some files that say they are regular (those of /proc) have no end to seek to.
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return std::unexpected(invalid("Not a regular file: its end cannot be found (" + os_error_text(errno) + ")"));
  s.size = static_cast<uint64_t>(end);
  EndRecords records = TRY(end_records_read(s));
  if (records.directory_size > records.first_record ||
      records.directory_offset > records.first_record - records.directory_size)
    return std::unexpected(invalid("Could not find central directory"));
  // The central directory ends where the end records begin. Bytes in front
  // of the archive (a self-extractor's stub) move every offset it records by
  // as much, and are the only gap allowed: a directory at the declared
  // offset itself that ends before the end records is a second reading of
  // the archive (other readers list the one that ends there), so it is
  // refused, as is a shifted place that holds no directory.
  const uint64_t shift = records.first_record - records.directory_size - records.directory_offset;
  auto directory_at = [&](uint64_t at) {
    unsigned char signature[4];
    return pread_exact(s, signature, 4, at, "Invalid central directory header").has_value() &&
           le(signature, 4) == kCentralSignature;
  };
  if (shift > 0 && directory_at(records.directory_offset))
    return std::unexpected(invalid("The central directory does not end where its end record begins"));
  if (shift > 0 && records.directory_size > 0 && !directory_at(records.directory_offset + shift))
    return std::unexpected(invalid("Could not find central directory"));
  reader.base_ = shift;
  reader.count_ = records.count;
  reader.directory_offset_ = records.directory_offset + shift;
  reader.directory_end_ = reader.directory_offset_ + records.directory_size;
  return reader;
}

ZipReader::ZipReader(ZipReader&& other) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&& other) noexcept = default;
ZipReader::~ZipReader() = default;

std::expected<ZipReader, ZipFailure> ZipReader::another() {
  TRYV(directory_check());
  ZipReader reader;
  reader.source_ = std::make_unique<Source>();
  reader.source_->fd = source_->fd;
  reader.source_->size = source_->size;
  reader.layout_ = layout_;
  reader.count_ = count_;
  reader.base_ = base_;
  reader.directory_offset_ = directory_offset_;
  reader.directory_end_ = directory_end_;
  return reader;
}

// Read once, when the entries are first asked for (after the caller had a
// chance to refuse the count), so that memory follows the count it accepted:
// reading stops at the first record past the count.
std::expected<void, ZipFailure> ZipReader::directory_check() {
  if (layout_) return {};
  Source& s = *source_;
  auto layout = std::make_shared<Layout>();
  uint64_t records = 0;
  for (uint64_t at = directory_offset_; at < directory_end_; ++records) {
    if (records == count_)
      return std::unexpected(invalid("The central directory holds more than the " + std::to_string(count_) +
                                     " entries its end record counts"));
    ZipEntry entry;
    const Record record = TRY(record_read(s, at, directory_end_, entry));
    // Every name is checked before any entry is handed out.
    TRY(name_decode(entry.stored_name, entry.flags, record.made_by,
                    std::span<const unsigned char>(s.record).subspan(entry.stored_name.size())));
    const uint64_t local = entry.local_offset + base_;
    if (local < entry.local_offset) return std::unexpected(invalid("Invalid local file header"));
    layout->local_offsets.push_back(local);
    at += record.length;
  }
  if (records != count_)
    return std::unexpected(invalid("The central directory holds " + std::to_string(records) + " entries where its end record counts " +
                                   std::to_string(count_)));
  std::sort(layout->local_offsets.begin(), layout->local_offsets.end());
  layout_ = std::move(layout);
  return {};
}

std::expected<bool, ZipFailure> ZipReader::first() {
  close_entry();
  TRYV(directory_check());
  if (count_ == 0) return false;
  cursor_ = directory_offset_;
  index_ = 0;
  at_entry_ = true;
  return true;
}

std::expected<bool, ZipFailure> ZipReader::next() {
  close_entry();
  if (!at_entry_ || index_ + 1 >= count_) {
    at_entry_ = false;
    return false;
  }
  Source& s = *source_;
  if (s.record_at != cursor_) {
    const unsigned char* fixed = TRY(cached(s, cursor_, kCentralSize, "Invalid central directory header"));
    s.record_length = kCentralSize + le(fixed + 28, 2) + le(fixed + 30, 2) + le(fixed + 32, 2);
  }
  cursor_ += s.record_length;
  ++index_;
  return true;
}

std::expected<ZipEntry, ZipFailure> ZipReader::current() {
  Source& s = *source_;
  if (!at_entry_) return std::unexpected(invalid("no entry is selected"));
  ZipEntry entry;
  const Record record = TRY(record_read(s, cursor_, directory_end_, entry));
  entry.name = TRY(name_decode(entry.stored_name, entry.flags, record.made_by,
                               std::span<const unsigned char>(s.record).subspan(entry.stored_name.size())));
  // The high half of the external attributes is a Unix mode unless the entry was made on MS-DOS.
  if ((record.made_by >> 8) != 0) entry.unix_mode = record.external >> 16;
  entry.encrypted = (entry.flags & 1) != 0;
  return entry;
}

std::expected<ZipPosition, ZipFailure> ZipReader::position() {
  if (!at_entry_) return std::unexpected(invalid("no entry is selected"));
  return ZipPosition{cursor_, index_};
}

std::expected<void, ZipFailure> ZipReader::go_to(const ZipPosition& position) {
  close_entry();
  TRYV(directory_check());
  if (position.index >= count_ || position.directory_offset < directory_offset_ ||
      position.directory_offset >= directory_end_)
    return std::unexpected(invalid("Invalid central directory header"));
  cursor_ = position.directory_offset;
  index_ = position.index;
  at_entry_ = true;
  return {};
}

std::expected<void, ZipFailure> ZipReader::open_entry(const ZipEntry& entry, bool headers_only) {
  close_entry();
  Source& s = *source_;
  if (entry.encrypted) return std::unexpected(ZipFailure("unsupported Zip archive: Password required to decrypt file"));
  if (entry.method != 0 && entry.method != 8)
    return std::unexpected("compression method not supported: " + std::to_string(entry.method));
  if (!layout_) return std::unexpected(invalid("no entry is selected"));
  constexpr std::string_view kBad = "Invalid local file header";
  const uint64_t local = entry.local_offset + base_;
  if (local < entry.local_offset) return std::unexpected(invalid(kBad));
  if (local >= directory_offset_) return std::unexpected(invalid("Entry overlaps the central directory: " + entry.name));
  // The header, its name and (usually) its extra field in one read.
  std::vector<unsigned char> header(
      static_cast<std::size_t>(std::min<uint64_t>(kLocalSize + entry.stored_name.size() + 32, s.size - local)));
  if (header.size() < kLocalSize) return std::unexpected(invalid(kBad));
  TRYV(pread_exact(s, header.data(), header.size(), local, kBad));
  if (le(header.data(), 4) != kLocalSignature) return std::unexpected(invalid(kBad));
  const uint64_t name_length = le(header.data() + 26, 2), extra_length = le(header.data() + 28, 2);
  const uint64_t data = local + kLocalSize + name_length + extra_length;
  if (data > s.size) return std::unexpected(invalid(kBad));
  if (header.size() < kLocalSize + name_length + extra_length) {
    const std::size_t had = header.size();
    header.resize(kLocalSize + name_length + extra_length);
    TRYV(pread_exact(s, header.data() + had, header.size() - had, local + had, kBad));
  }

  // The entry ends before the next local header in the file, or the central
  // directory: two records naming one header, or data running into another
  // entry, would hand out the same bytes twice.
  const auto& offsets = layout_->local_offsets;
  const auto [same, after] = std::equal_range(offsets.begin(), offsets.end(), local);
  if (same == after) return std::unexpected(invalid(kBad));  // not an entry of this directory
  const uint64_t next = after == offsets.end() ? directory_offset_ : std::min(*after, directory_offset_);
  auto ends_by = [&](uint64_t limit) { return data <= limit && entry.compressed_size <= limit - data; };
  if (after - same > 1 || (ends_by(directory_offset_) && !ends_by(next)))
    return std::unexpected(invalid("Overlapping entries: " + entry.name + " overlaps another entry"));
  if (!ends_by(directory_offset_))
    return std::unexpected(invalid("Entry overlaps the central directory: " + entry.name));

  const std::span<const unsigned char> local_extra =
      std::span<const unsigned char>(header).subspan(kLocalSize + name_length, extra_length);
  const uint16_t local_flags = static_cast<uint16_t>(le(header.data() + 6, 2));
  TRYV(header_fields_check(static_cast<uint16_t>(le(header.data() + 4, 2)), local_flags, local_extra, "local header",
                           entry.name));
  // The flags that decide how the entry is read, and its name's very bytes:
  // a reader that takes the local header must read what the directory says.
  constexpr uint16_t kRead = 0x0001 | 0x0008 | kUtf8Flag;
  if ((local_flags & kRead) != (entry.flags & kRead))
    return std::unexpected(invalid("Local header flags differ from the central directory: " + entry.name));
  const std::string_view local_name(reinterpret_cast<const char*>(header.data()) + kLocalSize, name_length);
  if (local_name != entry.stored_name)
    return std::unexpected(invalid("Local header name differs from the central directory: " + entry.name));
  if (le(header.data() + 8, 2) != entry.method)
    return std::unexpected(invalid("Local header compression method differs from the central directory: " + entry.name));
  if (entry.method == 0 && entry.compressed_size != entry.size)
    return std::unexpected(invalid("Stored entry sizes differ"));
  // Without a data descriptor the local header repeats the central record's
  // facts; an archive that says two things is refused.
  if (!(entry.flags & 8)) {
    uint64_t size = le(header.data() + 22, 4), compressed = le(header.data() + 18, 4);
    const uint32_t crc = static_cast<uint32_t>(le(header.data() + 14, 4));
    if (size == kPlaceholder32 || compressed == kPlaceholder32) {
      auto field = TRY(zip64_field(local_extra));
      // Each size that holds the placeholder is the field's next value, as
      // for the central record; a size written in place is that size, as
      // readers that go by the local header take it.
      if (field && (!zip64_take(*field, size) || !zip64_take(*field, compressed)))
        return std::unexpected(invalid(kZip64Length));
    }
    if (crc != entry.crc || size != entry.size || compressed != entry.compressed_size)
      return std::unexpected(invalid("Local header sizes or CRC-32 differ from the central directory: " + entry.name));
  } else {
    TRYV(descriptor_check(s, data + entry.compressed_size, next, entry));
  }
  entry_open_ = true;
  s.method = entry.method;
  s.in_at = data;
  s.in_left = headers_only ? 0 : entry.compressed_size;
  s.name = entry.name;
  s.expected_size = entry.size;
  s.expected_crc = entry.crc;
  s.read_total = 0;
  s.crc = 0;
  s.stream_end = false;
  if (headers_only || entry.method == 0) return {};
  if (!s.inflater) s.inflater = std::make_unique<inflate_state>();
  if (!s.input) s.input = std::make_unique_for_overwrite<unsigned char[]>(Source::kInput);
  isal_inflate_init(s.inflater.get());
  s.inflater->crc_flag = ISAL_DEFLATE;
  return {};
}

namespace {

// Feeds the inflater its next piece of the entry's compressed data, when it has used up the last.
std::expected<void, ZipFailure> inflate_feed(Source& s) {
  inflate_state& z = *s.inflater;
  if (z.avail_in != 0 || s.in_left == 0) return {};
  const std::size_t piece = static_cast<std::size_t>(std::min<uint64_t>(Source::kInput, s.in_left));
  TRYV(pread_exact(s, s.input.get(), piece, s.in_at, "Entry data is truncated"));
  s.in_at += piece;
  s.in_left -= piece;
  z.next_in = s.input.get();
  z.avail_in = static_cast<uint32_t>(piece);
  return {};
}

// A deflate entry whose declared size has been read: its stream must end
// there, with no more data to give.
std::expected<void, ZipFailure> inflate_end_check(Source& s) {
  inflate_state& z = *s.inflater;
  unsigned char extra[64];
  while (!s.stream_end) {
    TRYV(inflate_feed(s));
    z.next_out = extra;
    z.avail_out = sizeof extra;
    if (isal_inflate(&z) < 0) return std::unexpected(ZipFailure("Corrupt deflate stream"));
    s.stream_end = z.block_state == ISAL_BLOCK_FINISH;
    if (z.avail_out != sizeof extra)
      return std::unexpected(invalid("Deflate stream runs past the entry's declared size"));
    if (!s.stream_end && z.avail_in == 0 && s.in_left == 0)
      return std::unexpected(invalid("Deflate stream does not end at the entry's declared size"));
  }
  return {};
}

// The entry's end: whole and matching its CRC-32, whatever the data said.
std::expected<std::size_t, ZipFailure> entry_end(Source& s) {
  if (s.read_total != s.expected_size)
    return std::unexpected(invalid("Entry data ends before its declared uncompressed size: " + s.name));
  if (s.crc != s.expected_crc) return std::unexpected(ZipFailure("Invalid checksum"));
  if (s.method == 8 && s.inflater) TRYV(inflate_end_check(s));
  return 0;
}

}  // namespace

std::expected<std::size_t, ZipFailure> ZipReader::read(void* buffer, std::size_t size) {
  Source& s = *source_;
  if (!entry_open_) return std::unexpected(invalid("no entry is open"));
  auto* out = static_cast<unsigned char*>(buffer);
  const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(size, s.expected_size - s.read_total));
  if (want == 0) return entry_end(s);
  std::size_t produced = 0;
  if (s.method == 0) {
    produced = static_cast<std::size_t>(std::min<uint64_t>(want, s.in_left));
    if (produced == 0) return entry_end(s);
    TRYV(pread_exact(s, out, produced, s.in_at, "Entry data is truncated"));
    s.in_at += produced;
    s.in_left -= produced;
  } else {
    // The inflater counts its room in 32 bits: a larger buffer gets a short
    // read of what fits, and the caller asks again for the rest.
    const uint32_t room = static_cast<uint32_t>(std::min<std::size_t>(want, UINT32_MAX));
    inflate_state& z = *s.inflater;
    z.next_out = out;
    z.avail_out = room;
    while (z.avail_out == room && !s.stream_end) {
      TRYV(inflate_feed(s));
      // Called even without new input: the inflater may still hold output
      // it decoded before the caller's buffer was full.
      if (isal_inflate(&z) < 0) return std::unexpected(ZipFailure("Corrupt deflate stream"));
      s.stream_end = z.block_state == ISAL_BLOCK_FINISH;
      if (z.avail_out == room && z.avail_in == 0 && s.in_left == 0) break;  // the data ends short
    }
    produced = room - z.avail_out;
    if (produced == 0) return entry_end(s);
  }
  s.crc = crc32_gzip_refl(s.crc, out, produced);
  s.read_total += produced;
  return produced;
}

void ZipReader::close_entry() { entry_open_ = false; }

}  // namespace quenlow
