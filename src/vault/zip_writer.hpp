// Writes a ZIP archive through a descriptor the caller owns: entries whose
// data the caller has already compressed (raw deflate or stored), with the
// Unix mode, a fixed time stamp, UTF-8 names and ZIP64 where asked for.
// The archive's SHA-256 is taken while it is written, on a thread of its
// own, from the bytes that are final (those before the entry in progress,
// whose local header is still filled in when it ends); that thread also
// starts writing finished parts to the disk, so a flush at the end is short.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quenlow {

class ZipWriter {
 public:
  // Starts a new archive at the descriptor's offset 0 (the file must be empty).
  static std::expected<ZipWriter, std::string> open(int fd);
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) = delete;
  ~ZipWriter();

  // method: 0 stored or 8 deflate (level only names the flag bits).
  std::expected<void, std::string> begin_raw(std::string_view name, uint32_t unix_mode, int method, int level, bool zip64);
  std::expected<void, std::string> write(const void* data, std::size_t size);
  std::expected<void, std::string> end_raw(uint64_t uncompressed_size, uint32_t crc);
  std::expected<void, std::string> folder(std::string_view name, uint32_t unix_mode);
  // Writes the central directory.
  std::expected<void, std::string> finish();
  // After finish: the SHA-256 of the whole archive in lower-case hex, or the
  // errno of a failed read of it.
  std::expected<std::string, int> digest();

  struct Sink;  // the descriptor as the ZIP library writes it

 private:
  ZipWriter() = default;
  std::string failure(int code) const;
  std::expected<void, std::string> zip64_end_add();
  void final_mark(bool whole);
  std::unique_ptr<Sink> sink_;
  void* handle_ = nullptr;
  uint64_t entries_ = 0;
};

}  // namespace quenlow
