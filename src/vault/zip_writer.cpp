/*
 * Presents a caller's descriptor to a ZIP library as a seekable stream, gathers small writes in a
 * buffer and hashes the finished part on a second thread. open() starts that thread and the
 * library handle; begin_raw(), write() and end_raw() then add one entry at a time, and finish()
 * closes the archive, flushes it and marks it complete. Sink holds the state the callbacks and the
 * thread share: the cursor and buffer belong to the writing side, while the hash members pass
 * between the two. digest() gives a hash only after finish() has succeeded.
 */
#include "vault/zip_writer.hpp"

#include <fcntl.h>
#include <minizip/zip.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/error.hpp"
#include "core/text.hpp"

namespace quenlow {

// Lives on the heap because the library's callbacks and the hash thread keep a raw pointer to it;
// moving a ZipWriter moves only the owning pointer.
struct ZipWriter::Sink {
  int fd = -1;
  uint64_t pos = 0;
  uint64_t size = 0;
  // Set by a failed call and not cleared afterwards, so later failures report it too.
  int last_errno = 0;
  // The ZIP library writes headers a field at a time and goes back to fill
  // in sizes; those writes gather here and reach the descriptor in pieces.
  static constexpr std::size_t kBuffer = 1u << 20;
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
  uint64_t buffer_start = 0;
  std::size_t buffered = 0;

  // The digest thread: hashes [0, final_bytes) as it grows, reading back
  // what has been written.
  std::mutex hash_lock;
  std::condition_variable hash_wake;
  // Only final_mark() raises this. Bytes below it must not change again, because they may already
  // be hashed.
  uint64_t final_bytes = 0;
  bool complete = false;  // final_bytes is the whole archive
  bool abandoned = false;
  bool hash_done = false;
  int hash_errno = 0;
  std::string hash_hex;
  std::thread hasher;

  void hash_loop();
  void hash_stop();
};

void ZipWriter::Sink::hash_loop() {
  constexpr std::size_t kPiece = 1u << 20;
  constexpr uint64_t kWriteback = uint64_t{8} << 20;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  int failure = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1 ? 0 : ENOMEM;
  auto piece = std::make_unique_for_overwrite<unsigned char[]>(kPiece);
  uint64_t hashed = 0;
  uint64_t written_back = 0;
  for (;;) {
    uint64_t upto;
    bool whole;
    {
      std::unique_lock guard(hash_lock);
      // complete wakes the thread even without new bytes, since the last mark may equal what is
      // already hashed.
      hash_wake.wait(guard, [&] { return abandoned || complete || final_bytes > hashed; });
      if (abandoned) return;
      upto = final_bytes;
      whole = complete;
    }
    while (failure == 0 && hashed < upto) {
      ssize_t n = ::pread(fd, piece.get(), static_cast<std::size_t>(std::min<uint64_t>(kPiece, upto - hashed)),
                          static_cast<off_t>(hashed));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A read of 0 means the file ends before the marked bytes. That sets no errno, so EIO
        // stands for it.
        failure = n < 0 ? errno : EIO;
        break;
      }
      EVP_DigestUpdate(ctx.get(), piece.get(), static_cast<std::size_t>(n));
      hashed += static_cast<uint64_t>(n);
      if (hashed - written_back >= kWriteback) {
        // Only a head start for the flush at the end, which reports errors.
        ::sync_file_range(fd, static_cast<off_t>(written_back), static_cast<off_t>(hashed - written_back),
                          SYNC_FILE_RANGE_WRITE);
        written_back = hashed;
      }
    }
    if (whole || failure != 0) break;
  }
  std::string hex;
  if (failure == 0) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), out, &size);
    hex = hex_lower(out, size);
  }
  // Results and hash_done change together under the lock, so hash_stop() sees either a running
  // thread or a finished one.
  std::lock_guard guard(hash_lock);
  hash_errno = failure;
  hash_hex = std::move(hex);
  hash_done = true;
}

void ZipWriter::Sink::hash_stop() {
  if (!hasher.joinable()) return;
  {
    std::lock_guard guard(hash_lock);
    abandoned = !hash_done;
  }
  hash_wake.notify_one();
  hasher.join();
}

namespace {

using Sink = ZipWriter::Sink;

// MS-DOS date 1980-01-01, time 00:00:00: archives say nothing of file times.
constexpr uLong kFixedDosDate = (1u << 21) | (1u << 16);
// Made on Unix (3), format 3.0: readers then take the mode in the high half
// of the external attributes.
constexpr uLong kVersionMadeBy = (3u << 8) | 30u;
constexpr uLong kUtf8Names = 0x800;

voidpf sink_open(voidpf opaque, const void*, int) { return opaque; }
// pwrite may take only part of the data, so the loop moves on by what it took: 100 bytes with 60
// written leaves 40 for offset at + 60.
bool pwrite_all(Sink& s, const char* data, std::size_t size, uint64_t at) {
  while (size > 0) {
    ssize_t n = ::pwrite(s.fd, data, size, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      s.last_errno = errno;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return true;
}

bool sink_flush(Sink& s) {
  if (s.buffered == 0) return true;
  bool written = pwrite_all(s, s.buffer.get(), s.buffered, s.buffer_start);
  s.buffered = 0;
  return written;
}

uLong sink_read(voidpf, voidpf stream, void* buf, uLong size) {
  auto* s = static_cast<Sink*>(stream);
  // Buffered bytes are not in the file yet, and pread would miss them.
  if (!sink_flush(*s)) return 0;
  ssize_t n = ::pread(s->fd, buf, size, static_cast<off_t>(s->pos));
  if (n < 0) {
    s->last_errno = errno;
    return 0;
  }
  s->pos += static_cast<uint64_t>(n);
  return static_cast<uLong>(n);
}
// Keeps writes in the buffer where it can. With 1,000 bytes buffered from offset 5,000, a 4-byte
// write at 5,014 patches the buffer and one at 6,000 appends to it; one at 200 flushes first and
// starts a new buffer at 200.
uLong sink_write(voidpf, voidpf stream, const void* buf, uLong size) {
  auto* s = static_cast<Sink*>(stream);
  const char* data = static_cast<const char*>(buf);
  const uint64_t buffer_end = s->buffer_start + s->buffered;
  if (s->buffered > 0 && s->pos >= s->buffer_start && s->pos + size <= buffer_end) {
    // A header filled in while still buffered.
    std::memcpy(s->buffer.get() + (s->pos - s->buffer_start), data, size);
  } else if (s->buffered > 0 && s->pos == buffer_end && s->buffered + size <= Sink::kBuffer) {
    std::memcpy(s->buffer.get() + s->buffered, data, size);
    s->buffered += size;
  } else {
    if (!sink_flush(*s)) return 0;
    if (size >= Sink::kBuffer) {
      if (!pwrite_all(*s, data, size, s->pos)) return 0;
    } else {
      std::memcpy(s->buffer.get(), data, size);
      s->buffer_start = s->pos;
      s->buffered = size;
    }
  }
  s->pos += size;
  if (s->pos > s->size) s->size = s->pos;
  return size;
}
ZPOS64_T sink_tell(voidpf, voidpf stream) { return static_cast<Sink*>(stream)->pos; }
long sink_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<Sink*>(stream);
  uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? s->pos : s->size;
  s->pos = base + offset;
  return 0;
}
// The descriptor belongs to the caller, so closing the archive leaves it open.
int sink_close(voidpf, voidpf) { return 0; }
int sink_error(voidpf, voidpf stream) { return static_cast<Sink*>(stream)->last_errno; }

}  // namespace

std::string ZipWriter::failure(int code) const {
  // The library's codes do not tell why a callback failed, so a recorded errno goes first.
  if (sink_ && sink_->last_errno) return "i/o error: " + os_error_text(sink_->last_errno);
  switch (code) {
    case ZIP_PARAMERROR: return "invalid Zip archive: invalid parameter";
    case ZIP_BADZIPFILE: return "invalid Zip archive: bad archive";
    case ZIP_INTERNALERROR: return "invalid Zip archive: internal error";
    default: return "i/o error: " + os_error_text(EIO);
  }
}

std::expected<ZipWriter, std::string> ZipWriter::open(int fd) {
  ZipWriter writer;
  writer.sink_ = std::make_unique<Sink>();
  writer.sink_->fd = fd;
  zlib_filefunc64_def functions{};
  functions.zopen64_file = sink_open;
  functions.zread_file = sink_read;
  functions.zwrite_file = sink_write;
  functions.ztell64_file = sink_tell;
  functions.zseek64_file = sink_seek;
  functions.zclose_file = sink_close;
  functions.zerror_file = sink_error;
  functions.opaque = writer.sink_.get();
  Sink* sink = writer.sink_.get();
  // Sleeps until the first mark. If opening the library fails below, the writer's destructor stops
  // and joins it; destroying a joinable std::thread would end the process.
  sink->hasher = std::thread([sink] { sink->hash_loop(); });
  writer.handle_ = zipOpen2_64("archive", APPEND_STATUS_CREATE, nullptr, &functions);
  if (!writer.handle_) return std::unexpected(writer.failure(ZIP_ERRNO));
  return writer;
}

ZipWriter::ZipWriter(ZipWriter&& other) noexcept
    : sink_(std::move(other.sink_)), handle_(std::exchange(other.handle_, nullptr)), entries_(other.entries_) {}

ZipWriter::~ZipWriter() {
  // An unfinished archive is abandoned; its file is the caller's to remove.
  if (handle_) zipClose(handle_, nullptr);
  // Comes after zipClose, which still calls into the Sink, and before sink_ is destroyed under the
  // running thread.
  if (sink_) sink_->hash_stop();
}

// Everything before the end of the last closed entry is final; of that, the
// digest thread may read what has left the buffer.
void ZipWriter::final_mark(bool whole) {
  constexpr uint64_t kStep = uint64_t{4} << 20;
  Sink& s = *sink_;
  // Buffered bytes are not in the file, so the mark stops at buffer_start. When closing an entry
  // patches a header that has already left the buffer, a new buffer begins at that patch, and the
  // mark stops there, short of the outdated header bytes.
  uint64_t final_bytes = whole ? s.size : std::min(s.pos, s.buffered ? s.buffer_start : s.size);
  {
    std::lock_guard guard(s.hash_lock);
    // Passes over marks that add less than 4 MiB: after one at 10 MiB, 13 MiB is skipped and 14
    // MiB goes through. Skipped bytes come with a later mark.
    if (!whole && final_bytes < s.final_bytes + kStep) return;
    s.final_bytes = final_bytes;
    s.complete = whole;
  }
  s.hash_wake.notify_one();
}

std::expected<std::string, int> ZipWriter::digest() {
  Sink& s = *sink_;
  {
    std::lock_guard guard(s.hash_lock);
    if (!s.complete) return std::unexpected(EINVAL);  // not finished
  }
  // Blocks until the rest is hashed. Once joined, the thread's results can be read without the
  // lock, and a repeated call returns the same hash.
  if (s.hasher.joinable()) s.hasher.join();
  if (s.hash_errno) return std::unexpected(s.hash_errno);
  return s.hash_hex;
}

std::expected<void, std::string> ZipWriter::begin_raw(std::string_view name, uint32_t unix_mode, int method, int level,
                                                      bool zip64) {
  zip_fileinfo info{};
  info.dosDate = kFixedDosDate;
  // A mode of 0100644 (0x81A4) becomes 0x81A40000.
  info.external_fa = static_cast<uLong>(unix_mode) << 16;
  std::string text(name);
  // The 1 after level selects raw mode: the library stores the bytes as given and takes the
  // uncompressed size and CRC from end_raw().
  int code = zipOpenNewFileInZip4_64(handle_, text.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method, level, 1,
                                     -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, kVersionMadeBy, kUtf8Names,
                                     zip64 ? 1 : 0);
  if (code != ZIP_OK) return std::unexpected(failure(code));
  ++entries_;
  return {};
}

std::expected<void, std::string> ZipWriter::write(const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    // The library takes an unsigned length, and 4 GiB cast to that would become 0. In these steps
    // 5 GiB takes five calls.
    unsigned piece = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    int code = zipWriteInFileInZip(handle_, at, piece);
    if (code != ZIP_OK) return std::unexpected(failure(code));
    at += piece;
    size -= piece;
  }
  return {};
}

std::expected<void, std::string> ZipWriter::end_raw(uint64_t uncompressed_size, uint32_t crc) {
  int code = zipCloseFileInZipRaw64(handle_, uncompressed_size, crc);
  if (code != ZIP_OK) return std::unexpected(failure(code));
  // Only now are the sizes in the entry's header filled in, so its bytes may count as final.
  final_mark(false);
  return {};
}

// The name is passed on unchanged: readers know a folder by its trailing slash, which the caller
// has to supply.
std::expected<void, std::string> ZipWriter::folder(std::string_view name, uint32_t unix_mode) {
  if (auto begun = begin_raw(name, unix_mode, 0, 0, false); !begun) return begun;
  return end_raw(0, 0);
}

namespace {

void put_le(unsigned char* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t get_le(const unsigned char* at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

}  // namespace

// The ZIP library writes the ZIP64 end records only for archives past 4 GiB;
// below that, an archive of 65,535 entries or more would end with a count of
// 0xFFFF and nothing saying the real one, and unzip tools refuse it. The end
// record then moves behind a ZIP64 end record and its locator.
std::expected<void, std::string> ZipWriter::zip64_end_add() {
  Sink& s = *sink_;
  constexpr std::size_t kEnd = 22, kLocator = 20, kEnd64 = 56;
  if (s.size < kEnd + kLocator) return std::unexpected(failure(ZIP_BADZIPFILE));
  unsigned char tail[kLocator + kEnd];
  // zipClose was given no archive comment, so the end record is exactly the last 22 bytes, and a
  // locator, if there is one, the 20 before it. This reads the file itself, so finish() has to
  // flush first.
  if (::pread(s.fd, tail, sizeof tail, static_cast<off_t>(s.size - sizeof tail)) != static_cast<ssize_t>(sizeof tail)) {
    s.last_errno = errno ? errno : EIO;
    return std::unexpected(failure(ZIP_ERRNO));
  }
  const unsigned char* end = tail + kLocator;
  if (get_le(end, 4) != 0x06054b50) return std::unexpected(failure(ZIP_BADZIPFILE));
  if (get_le(tail, 4) == 0x07064b50) return {};  // already written
  const uint64_t directory_size = get_le(end + 12, 4);
  const uint64_t directory_offset = get_le(end + 16, 4);
  // The new records start where the old end record stood: 98 bytes replace 22, and the archive
  // grows by 76.
  const uint64_t end64_offset = s.size - kEnd;

  unsigned char out[kEnd64 + kLocator + kEnd]{};
  unsigned char* record = out;
  put_le(record, 0x06064b50, 4);
  put_le(record + 4, kEnd64 - 12, 8);
  put_le(record + 12, 45, 2);  // made by / needed: 4.5, the ZIP64 format
  put_le(record + 14, 45, 2);
  put_le(record + 24, entries_, 8);
  put_le(record + 32, entries_, 8);
  put_le(record + 40, directory_size, 8);
  put_le(record + 48, directory_offset, 8);
  unsigned char* locator = out + kEnd64;
  put_le(locator, 0x07064b50, 4);
  put_le(locator + 8, end64_offset, 8);
  put_le(locator + 16, 1, 4);
  unsigned char* last = out + kEnd64 + kLocator;
  std::memcpy(last, end, kEnd);
  // 0xFFFF in both counts sends readers to the ZIP64 record. Directory size and offset keep their
  // 32-bit values from the old record.
  put_le(last + 8, 0xFFFF, 2);
  put_le(last + 10, 0xFFFF, 2);
  s.pos = end64_offset;
  if (sink_write(nullptr, &s, out, sizeof out) != sizeof out) return std::unexpected(failure(ZIP_ERRNO));
  return {};
}

std::expected<void, std::string> ZipWriter::finish() {
  int code = zipClose(handle_, nullptr);
  // Cleared on failure too, so the destructor does not close the handle a second time.
  handle_ = nullptr;
  if (code != ZIP_OK) return std::unexpected(failure(code));
  if (!sink_flush(*sink_)) return std::unexpected(failure(ZIP_ERRNO));
  // 0xFFFF is itself the overflow marker: 65,534 entries fit the plain record, 65,535 do not.
  if (entries_ >= 0xFFFF) {
    if (auto added = zip64_end_add(); !added) return added;
    if (!sink_flush(*sink_)) return std::unexpected(failure(ZIP_ERRNO));
  }
  // Comes last, because nothing below the mark may change once the thread has it.
  final_mark(true);
  return {};
}

}  // namespace quenlow
