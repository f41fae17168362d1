/*
 * Writes a ZIP archive front to back onto a descriptor the caller supplies, hashing the bytes with
 * SHA-256 as they go out. Entries come in whole, through whole() and folder(), or in pieces,
 * through begin_raw(), write() and end_raw(); the data is stored as given, so compressing it and
 * computing its CRC-32 are the caller's work. Each entry is also remembered in entries_, from
 * which finish() builds the central directory and end records. Header bytes and data alike pass
 * through one buffered sink, whose running position supplies the offsets and streamed sizes.
 * digest() answers only once finish() has succeeded.
 */
#include "archive/zip_writer.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "core/text.hpp"
#include "files/file_helpers.hpp"

namespace quenlow {

// Holds the output state behind the writer. It has no destructor of its own, so dropping it
// neither closes fd nor writes out what is still buffered.
struct ZipWriter::Sink {
  int fd = -1;
  // Equals written plus buffered while puts succeed, so it gives an archive offset without a
  // flush.
  uint64_t pos = 0;  // bytes handed to the sink so far
  int last_errno = 0;
  // Headers are small: they gather here and reach the descriptor in pieces.
  static constexpr std::size_t kBuffer = 1u << 20;
  std::unique_ptr<unsigned char[]> buffer = std::make_unique_for_overwrite<unsigned char[]>(kBuffer);
  std::size_t buffered = 0;
  uint64_t written = 0;  // bytes on the descriptor
  // Where the next early writeback range begins; it trails written by less than 8 MiB between
  // calls of out().
  uint64_t written_back = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  std::string digest_hex;

  bool out(const unsigned char* data, std::size_t size);
  bool flush();
  bool put(const void* data, std::size_t size);
};

// Hashes the block once up front, then loops because pwrite may take only part of it. Blocks must
// arrive in file order, since both the digest and the offset run on from the previous call.
// Writing at an explicit offset starts the archive at byte 0 of the file and leaves the
// descriptor's own position alone.
bool ZipWriter::Sink::out(const unsigned char* data, std::size_t size) {
  EVP_DigestUpdate(digest.get(), data, size);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(written));
    if (n < 0) {
      if (errno == EINTR) continue;
      last_errno = errno;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    written += static_cast<uint64_t>(n);
  }
  constexpr uint64_t kWriteback = uint64_t{8} << 20;
  if (written - written_back >= kWriteback) {
    // Only a head start for the flush at the end, which reports errors.
    ::sync_file_range(fd, static_cast<off_t>(written_back), static_cast<off_t>(written - written_back),
                      SYNC_FILE_RANGE_WRITE);
    written_back = written;
  }
  return true;
}

bool ZipWriter::Sink::flush() {
  if (buffered == 0) return true;
  // The count is cleared before writing, so a failed block is not sent, or hashed, a second time
  // by a later flush.
  const std::size_t size = std::exchange(buffered, 0);
  return out(buffer.get(), size);
}

bool ZipWriter::Sink::put(const void* data, std::size_t size) {
  // folder() reaches this with a null pointer and size 0, which must not get as far as memcpy.
  if (size == 0) return true;
  const auto* bytes = static_cast<const unsigned char*>(data);
  pos += size;
  if (buffered + size <= kBuffer) {
    std::memcpy(buffer.get() + buffered, bytes, size);
    buffered += size;
    return true;
  }
  // The buffered bytes come earlier in the file, so they must leave before this block does. With
  // 1,000,000 bytes buffered, a put of 100,000 exceeds 1,048,576: the old bytes are flushed and
  // the new ones start the buffer afresh. A block of 1 MiB or more then skips the copy.
  if (!flush()) return false;
  if (size >= kBuffer) return out(bytes, size);
  std::memcpy(buffer.get(), bytes, size);
  buffered = size;
  return true;
}

namespace {

using Sink = ZipWriter::Sink;

// MS-DOS date 1980-01-01, time 00:00:00: archives say nothing of file times.
constexpr uint16_t kFixedDosDate = (0 << 9) | (1 << 5) | 1;
// Made on Unix (3): readers then take the mode in the high half of the
// external attributes.
constexpr uint16_t kMadeOnUnix = 3 << 8;
constexpr uint16_t kUtf8Names = 0x800;
constexpr uint16_t kDescriptor = 0x8;
constexpr uint32_t kWrittenPlaceholder = 0xFFFFFFFF;
// Compared with >=, because a 32-bit field holding exactly 0xFFFFFFFF means "look in the ZIP64
// field" and cannot stand for a real size or offset.
constexpr uint64_t kWrittenLimit = 0xFFFFFFFF;

// Little-endian fields appended to a header under construction.
class Fields {
 public:
  Fields& u16(uint64_t value) { return put(value, 2); }
  Fields& u32(uint64_t value) { return put(value, 4); }
  Fields& u64(uint64_t value) { return put(value, 8); }
  Fields& bytes(std::string_view text) {
    data_.insert(data_.end(), text.begin(), text.end());
    return *this;
  }
  const unsigned char* data() const { return data_.data(); }
  std::size_t size() const { return data_.size(); }

 private:
  // Emits the low count bytes, lowest first, and drops the rest: u16(0x0102) gives 02 01. Callers
  // must therefore swap in placeholders or clamp before passing a value that may be too wide.
  Fields& put(uint64_t value, int count) {
    for (int i = 0; i < count; ++i) data_.push_back(static_cast<unsigned char>(value >> (8 * i)));
    return *this;
  }
  std::vector<unsigned char> data_;
};

// The flag bits that name a deflate level, as other tools write them.
uint16_t level_flags(int method, int level) {
  // The two bits have this meaning for deflate (method 8) only; levels 3 to 7 count as normal and
  // leave both clear.
  if (method != 8) return 0;
  if (level == 1) return 6;
  if (level == 2) return 4;
  if (level >= 8) return 2;
  return 0;
}

// Falls back to EIO when no pwrite has recorded an errno.
std::string io_text(const Sink& s) { return "i/o error: " + os_error_text(s.last_errno ? s.last_errno : EIO); }

}  // namespace

std::expected<ZipWriter, std::string> ZipWriter::open(int fd) {
  ZipWriter writer;
  writer.sink_ = std::make_unique<Sink>();
  writer.sink_->fd = fd;
  // EVP_MD_CTX_new may return null, so the context is checked before it is initialised.
  if (!writer.sink_->digest || EVP_DigestInit_ex(writer.sink_->digest.get(), sha256_digest_type(), nullptr) != 1)
    return std::unexpected(std::string("i/o error: SHA-256 is not available"));
  return writer;
}

// The source is left without a sink, so methods that write must not be called on it afterwards.
ZipWriter::ZipWriter(ZipWriter&& other) noexcept
    : sink_(std::move(other.sink_)),
      entries_(std::move(other.entries_)),
      in_entry_(other.in_entry_),
      finished_(other.finished_) {}

// An unfinished archive is abandoned; its file is the caller's to remove.
ZipWriter::~ZipWriter() = default;

// Puts the 30 fixed bytes, the name and, for a ZIP64 entry, a 20-byte extra field. end_raw()
// relies on exactly this layout to find where the data starts.
std::expected<void, std::string> ZipWriter::local_header(const ZipWritten& entry) {
  if (finished_ || in_entry_) return std::unexpected(std::string("invalid Zip archive: an entry is still open"));
  // The name's length field is 16 bits wide.
  if (entry.name.empty() || entry.name.size() > 0xFFFF)
    return std::unexpected(std::string("invalid Zip archive: invalid entry name"));
  const bool descriptor = entry.flags & kDescriptor;
  Fields header;
  header.u32(0x04034b50).u16(entry.zip64_local ? 45 : 20).u16(entry.flags).u16(entry.method).u16(0).u16(kFixedDosDate);
  // CRC-32 and sizes are not known yet for a streamed entry: they go out as zeros, or as
  // placeholders with a zeroed ZIP64 field, and the data descriptor after the data carries the
  // real ones.
  if (descriptor) {
    header.u32(0).u32(entry.zip64_local ? kWrittenPlaceholder : 0).u32(entry.zip64_local ? kWrittenPlaceholder : 0);
  } else {
    header.u32(entry.crc).u32(entry.zip64_local ? kWrittenPlaceholder : entry.compressed_size);
    header.u32(entry.zip64_local ? kWrittenPlaceholder : entry.size);
  }
  header.u16(entry.name.size()).u16(entry.zip64_local ? 20 : 0).bytes(entry.name);
  // Tag and length take 4 bytes and the two sizes 16, hence the 20 above. The uncompressed size
  // comes first here, the reverse of the 32-bit fields.
  if (entry.zip64_local) header.u16(0x0001).u16(16).u64(descriptor ? 0 : entry.size).u64(descriptor ? 0 : entry.compressed_size);
  if (!sink_->put(header.data(), header.size())) return std::unexpected(io_text(*sink_));
  return {};
}

std::expected<void, std::string> ZipWriter::whole(std::string_view name, uint32_t unix_mode, int method, int level,
                                                  const void* data, std::size_t size, uint64_t uncompressed_size,
                                                  uint32_t crc) {
  // sink_->pos is read before the header is put, so it is the local header's offset.
  ZipWritten entry{std::string(name), uncompressed_size, size, sink_->pos, crc, unix_mode, static_cast<uint16_t>(method),
                   static_cast<uint16_t>(kUtf8Names | level_flags(method, level)),
                   uncompressed_size >= kWrittenLimit || size >= kWrittenLimit};
  if (auto written = local_header(entry); !written) return written;
  if (!sink_->put(data, size)) return std::unexpected(io_text(*sink_));
  entries_.push_back(std::move(entry));
  return {};
}

// The header leaves before any size is known, so the caller must choose zip64 now; without it,
// end_raw() refuses an entry that reaches 0xFFFFFFFF bytes in either size.
std::expected<void, std::string> ZipWriter::begin_raw(std::string_view name, uint32_t unix_mode, int method, int level,
                                                      bool zip64) {
  ZipWritten entry{std::string(name), 0, 0, sink_->pos, 0, unix_mode, static_cast<uint16_t>(method),
                   static_cast<uint16_t>(kUtf8Names | kDescriptor | level_flags(method, level)), zip64};
  if (auto written = local_header(entry); !written) return written;
  entries_.push_back(std::move(entry));
  in_entry_ = true;
  return {};
}

std::expected<void, std::string> ZipWriter::write(const void* data, std::size_t size) {
  if (!in_entry_) return std::unexpected(std::string("invalid Zip archive: no entry is open"));
  if (!sink_->put(data, size)) return std::unexpected(io_text(*sink_));
  return {};
}

std::expected<void, std::string> ZipWriter::end_raw(uint64_t uncompressed_size, uint32_t crc) {
  if (!in_entry_) return std::unexpected(std::string("invalid Zip archive: no entry is open"));
  ZipWritten& entry = entries_.back();
  // For a header at offset 0 named "a.txt" with ZIP64 sizes, data starts at 0 + 30 + 5 + 20 = 55;
  // if pos is now 1055, the compressed size is 1000. This must be worked out before the descriptor
  // is put, which moves pos on.
  const uint64_t data_start = entry.local_offset + 30 + entry.name.size() + (entry.zip64_local ? 20 : 0);
  entry.compressed_size = sink_->pos - data_start;
  entry.size = uncompressed_size;
  entry.crc = crc;
  // Returning here leaves in_entry_ set, so finish() will refuse to complete the archive.
  if (!entry.zip64_local && (entry.size >= kWrittenLimit || entry.compressed_size >= kWrittenLimit))
    return std::unexpected(std::string("invalid Zip archive: an entry reached 4 GiB without ZIP64 sizes"));
  Fields descriptor;
  descriptor.u32(0x08074b50).u32(crc);
  // The descriptor's sizes are 8 bytes wide exactly when the local header carried a ZIP64 field,
  // and compressed comes first in both forms.
  if (entry.zip64_local)
    descriptor.u64(entry.compressed_size).u64(entry.size);
  else
    descriptor.u32(entry.compressed_size).u32(entry.size);
  if (!sink_->put(descriptor.data(), descriptor.size())) return std::unexpected(io_text(*sink_));
  in_entry_ = false;
  return {};
}

// The name is passed on unchanged, so the caller supplies the trailing slash by which readers
// recognise a folder.
std::expected<void, std::string> ZipWriter::folder(std::string_view name, uint32_t unix_mode) {
  return whole(name, unix_mode, 0, 0, nullptr, 0, 0, 0);
}

std::expected<void, std::string> ZipWriter::finish() {
  if (finished_ || in_entry_) return std::unexpected(std::string("invalid Zip archive: an entry is still open"));
  Sink& s = *sink_;
  const uint64_t directory_offset = s.pos;
  for (const ZipWritten& entry : entries_) {
    // ZIP64 values for what does not fit in 32 bits, in the format's order.
    Fields zip64;
    if (entry.size >= kWrittenLimit) zip64.u64(entry.size);
    if (entry.compressed_size >= kWrittenLimit) zip64.u64(entry.compressed_size);
    if (entry.local_offset >= kWrittenLimit) zip64.u64(entry.local_offset);
    // Only the values that overflowed are present: if just the offset is too large, the body is 8
    // bytes and the extra field 12 with its tag and length.
    const bool needs64 = zip64.size() > 0;
    const uint16_t version = needs64 || entry.zip64_local ? 45 : 20;
    Fields record;
    record.u32(0x02014b50).u16(kMadeOnUnix | version).u16(version).u16(entry.flags).u16(entry.method);
    record.u16(0).u16(kFixedDosDate).u32(entry.crc);
    record.u32(entry.compressed_size >= kWrittenLimit ? kWrittenPlaceholder : entry.compressed_size);
    record.u32(entry.size >= kWrittenLimit ? kWrittenPlaceholder : entry.size);
    record.u16(entry.name.size()).u16(needs64 ? 4 + zip64.size() : 0).u16(0).u16(0).u16(0);
    // The mode sits in the high half: 0100644 is 0x81A4 and becomes 0x81A40000.
    record.u32(static_cast<uint64_t>(entry.unix_mode) << 16);
    record.u32(entry.local_offset >= kWrittenLimit ? kWrittenPlaceholder : entry.local_offset).bytes(entry.name);
    if (needs64) record.u16(0x0001).u16(zip64.size());
    if (!s.put(record.data(), record.size())) return std::unexpected(io_text(s));
    if (needs64 && !s.put(zip64.data(), zip64.size())) return std::unexpected(io_text(s));
  }
  const uint64_t directory_size = s.pos - directory_offset;
  const uint64_t count = entries_.size();
  // Past 65,534 entries, or offsets past 4 GiB, the true figures live in the
  // ZIP64 end record; below it, tools would refuse a count that wrapped.
  const bool zip64_end = count >= 0xFFFF || directory_size >= kWrittenLimit || directory_offset >= kWrittenLimit;
  Fields end;
  if (zip64_end) {
    const uint64_t record_offset = s.pos;
    // 44 counts the record's bytes after its signature and this length field, 56 in all less 12.
    // The locator that follows points back to record_offset.
    end.u32(0x06064b50).u64(44).u16(kMadeOnUnix | 45).u16(45).u32(0).u32(0);
    end.u64(count).u64(count).u64(directory_size).u64(directory_offset);
    end.u32(0x07064b50).u32(0).u64(record_offset).u32(1);
  }
  end.u32(0x06054b50).u16(0).u16(0);
  end.u16(std::min<uint64_t>(count, 0xFFFF)).u16(std::min<uint64_t>(count, 0xFFFF));
  end.u32(std::min<uint64_t>(directory_size, kWrittenLimit)).u32(std::min<uint64_t>(directory_offset, kWrittenLimit)).u16(0);
  // The flush has to precede the digest, since bytes are hashed only when they leave the buffer.
  if (!s.put(end.data(), end.size()) || !s.flush()) return std::unexpected(io_text(s));
  finished_ = true;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(s.digest.get(), digest, &size);
  s.digest_hex = hex_lower(digest, size);
  if (zip_writer_fault_for_tests) zip_writer_fault_for_tests(s.fd);
  return {};
}

std::expected<std::string, int> ZipWriter::digest() {
  if (!finished_) return std::unexpected(EINVAL);
  return sink_->digest_hex;
}

}  // namespace quenlow
