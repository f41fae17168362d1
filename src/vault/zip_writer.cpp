#include "vault/zip_writer.hpp"

#include <minizip/zip.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "core/error.hpp"

namespace quenlow {

struct ZipWriter::Sink {
  int fd = -1;
  uint64_t pos = 0;
  uint64_t size = 0;
  int last_errno = 0;
};

namespace {

using Sink = ZipWriter::Sink;

// MS-DOS date 1980-01-01, time 00:00:00: archives say nothing of file times.
constexpr uLong kFixedDosDate = (1u << 21) | (1u << 16);
// Made on Unix (3), format 3.0: readers then take the mode in the high half
// of the external attributes.
constexpr uLong kVersionMadeBy = (3u << 8) | 30u;
constexpr uLong kUtf8Names = 0x800;

voidpf sink_open(voidpf opaque, const void*, int) { return opaque; }
uLong sink_read(voidpf, voidpf stream, void* buf, uLong size) {
  auto* s = static_cast<Sink*>(stream);
  ssize_t n = ::pread(s->fd, buf, size, static_cast<off_t>(s->pos));
  if (n < 0) {
    s->last_errno = errno;
    return 0;
  }
  s->pos += static_cast<uint64_t>(n);
  return static_cast<uLong>(n);
}
uLong sink_write(voidpf, voidpf stream, const void* buf, uLong size) {
  auto* s = static_cast<Sink*>(stream);
  uLong done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(s->fd, static_cast<const char*>(buf) + done, size - done, static_cast<off_t>(s->pos));
    if (n < 0) {
      if (errno == EINTR) continue;
      s->last_errno = errno;
      break;
    }
    done += static_cast<uLong>(n);
    s->pos += static_cast<uint64_t>(n);
  }
  if (s->pos > s->size) s->size = s->pos;
  return done;
}
ZPOS64_T sink_tell(voidpf, voidpf stream) { return static_cast<Sink*>(stream)->pos; }
long sink_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<Sink*>(stream);
  uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? s->pos : s->size;
  s->pos = base + offset;
  return 0;
}
int sink_close(voidpf, voidpf) { return 0; }
int sink_error(voidpf, voidpf stream) { return static_cast<Sink*>(stream)->last_errno; }

}  // namespace

std::string ZipWriter::failure(int code) const {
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
  writer.handle_ = zipOpen2_64("archive", APPEND_STATUS_CREATE, nullptr, &functions);
  if (!writer.handle_) return std::unexpected(writer.failure(ZIP_ERRNO));
  return writer;
}

ZipWriter::ZipWriter(ZipWriter&& other) noexcept
    : sink_(std::move(other.sink_)), handle_(std::exchange(other.handle_, nullptr)) {}

ZipWriter::~ZipWriter() {
  // An unfinished archive is abandoned; its file is the caller's to remove.
  if (handle_) zipClose(handle_, nullptr);
}

std::expected<void, std::string> ZipWriter::begin_raw(std::string_view name, uint32_t unix_mode, int method, int level,
                                                      bool zip64) {
  zip_fileinfo info{};
  info.dosDate = kFixedDosDate;
  info.external_fa = static_cast<uLong>(unix_mode) << 16;
  std::string text(name);
  int code = zipOpenNewFileInZip4_64(handle_, text.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method, level, 1,
                                     -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, kVersionMadeBy, kUtf8Names,
                                     zip64 ? 1 : 0);
  if (code != ZIP_OK) return std::unexpected(failure(code));
  return {};
}

std::expected<void, std::string> ZipWriter::write(const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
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
  return {};
}

std::expected<void, std::string> ZipWriter::folder(std::string_view name, uint32_t unix_mode) {
  if (auto begun = begin_raw(name, unix_mode, 0, 0, false); !begun) return begun;
  return end_raw(0, 0);
}

std::expected<void, std::string> ZipWriter::finish() {
  int code = zipClose(handle_, nullptr);
  handle_ = nullptr;
  if (code != ZIP_OK) return std::unexpected(failure(code));
  return {};
}

}  // namespace quenlow
