/*
 * Makes zip archives for tests: through minizip, by laying out records byte by byte, or by running
 * a Python script. The handmade ones rest on Le, which appends little-endian fields to a string.
 * Offsets are worked out as the bytes are laid down, so an entry's local header is placed before
 * its central record is built, and the directory's position is known only after the last entry.
 * zip_raw lets a caller override single fields, and hostile_zips uses it to pair malformed
 * archives with the error expected for each.
 */
#include "support/zip_fixture.hpp"

#include <fcntl.h>
#include <minizip/zip.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <tuple>

#include "support/paths.hpp"

namespace quenlow::test {

void zip_write(const std::filesystem::path& path, const std::vector<ZipItem>& items) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) throw std::runtime_error("zipOpen64 failed");
  for (const auto& item : items) {
    zip_fileinfo info{};
    // The Unix mode belongs in the upper 16 bits of the external attributes, and host 3 (Unix) in
    // the made-by field tells readers to look there. Mode 0 leaves the host byte at 0, so the
    // entry claims no Unix mode.
    info.external_fa = static_cast<uLong>(item.unix_mode) << 16;
    uLong made_by = item.unix_mode ? (3u << 8) | 30u : 20u;
    // An empty entry is stored even when deflate was asked for, and its level drops to 0 to match.
    int method = item.deflate && !item.data.empty() ? Z_DEFLATED : 0;
    // Negative window bits ask for raw deflate without a zlib header, the form zip entries hold;
    // 0x800 flags the name as UTF-8.
    if (zipOpenNewFileInZip4_64(zip, item.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method, method ? 6 : 0, 0,
                                -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, made_by, 0x800, 0) != ZIP_OK)
      throw std::runtime_error("zip entry failed");
    if (!item.data.empty()) zipWriteInFileInZip(zip, item.data.data(), static_cast<unsigned>(item.data.size()));
    zipCloseFileInZip(zip);
  }
  // Closing writes the central directory, so the bytes can be read back for patching only after
  // this.
  zipClose(zip, nullptr);
  // Patch declared sizes: the central record's uncompressed size field.
  std::string bytes = read_file(path);
  bool patched = false;
  for (const auto& item : items) {
    // A negative declared_size keeps the size minizip wrote; zero is a real claim and is patched
    // in.
    if (item.declared_size < 0) continue;
    // Central records (size at 24, name at 46) and local headers (22, 30).
    for (auto [signature, size_at, name_at, len_at] :
         {std::tuple{std::string("PK\x01\x02", 4), 24, 46, 28}, std::tuple{std::string("PK\x03\x04", 4), 22, 30, 26}}) {
      // The search runs over all the bytes, data included, so a signature counts only when the
      // whole name after it matches: "a" does not match "ab". Entries that share a name are all
      // patched.
      for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
        uint16_t name_len = static_cast<uint8_t>(bytes[at + len_at]) | (static_cast<uint8_t>(bytes[at + len_at + 1]) << 8);
        if (bytes.compare(at + name_at, name_len, item.name) != 0) continue;
        uint32_t size = static_cast<uint32_t>(item.declared_size);
        // Little-endian, as zip fields are: 300 (0x12C) becomes 2C 01 00 00. The data, its CRC and
        // the compressed size stay true, so the uncompressed size is the one false claim.
        for (int i = 0; i < 4; ++i) bytes[at + size_at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
        patched = true;
      }
    }
  }
  if (patched) write_file(path, bytes);
}

namespace {

// Builds binary records by chained calls, each returning the same object. Signatures can be
// written as plain numbers: n(0x04034b50, 4) gives "PK" followed by 03 04.
struct Le {
  std::string bytes;
  Le& n(uint64_t value, int count) {
    // Only the low `count` bytes are kept, so a value too big for its field is cut without an
    // error: n(0x12345, 2) appends 45 23.
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    return *this;
  }
  Le& text(const std::string& value) {
    bytes += value;
    return *this;
  }
};

// Gets the CRC-32 of a long run of zeros without reading it all: one 1 MiB block is summed and its
// CRC combined once per whole block, then the remainder is fed directly. For 3 MiB + 5 that is
// three combines and five bytes.
uint32_t zeros_crc(uint64_t count) {
  static const std::string block(1 << 20, '\0');
  const auto* data = reinterpret_cast<const Bytef*>(block.data());
  const uLong block_crc = crc32(0, data, static_cast<uInt>(block.size()));
  uLong crc = crc32(0, Z_NULL, 0);
  for (; count >= block.size(); count -= block.size()) crc = crc32_combine64(crc, block_crc, static_cast<z_off64_t>(block.size()));
  return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(count)));
}

// Writes at an absolute offset, leaving the file position alone. A short write counts as a failure
// and is not resumed; an empty string passes, which a gap before the first item relies on.
void pwrite_all(int fd, const std::string& bytes, uint64_t at) {
  if (::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("pwrite failed");
}

// `count` zero bytes as raw deflate: one flushed piece, which stands alone,
// repeated, then a stream that ends with the rest.
std::string zeros_deflate(uint64_t count) {
  static const std::string block(1 << 20, '\0');
  auto pack = [](const std::string& data, int flush) {
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    // The extra 64 bytes leave room for the marker a flush adds after the data.
    std::string out(deflateBound(&zs, data.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    // A flush returns Z_OK and a finish Z_STREAM_END, so neither is asked for by name; unread
    // input is what shows that the buffer ran out.
    if (deflate(&zs, flush) == Z_STREAM_ERROR || zs.avail_in != 0) throw std::runtime_error("deflate");
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    return out;
  };
  // A full flush ends on a byte boundary, does not mark the stream as ended and forgets earlier
  // input. The piece can therefore be repeated without its back-references reaching into a
  // neighbour.
  const std::string piece = pack(block, Z_FULL_FLUSH);
  std::string out;
  out.reserve(piece.size() * (count / block.size()) + 1024);
  for (; count >= block.size(); count -= block.size()) out += piece;
  // The finishing piece is needed even when nothing is left over, since it holds the block that
  // ends the stream. For 2.5 MiB, two pieces are followed by half a MiB finished here.
  return out + pack(block.substr(0, count), Z_FINISH);
}

}  // namespace

// Writes a ZIP64 archive whose gaps and stored zeros are skipped over rather than written, so huge
// offsets cost little disk where the file system keeps holes. Between items, `at` equals
// `pending_at` plus the length of `pending`; each jump must flush first and then move both.
void zip64_sparse_write(const std::filesystem::path& path, const std::vector<Zip64Item>& items) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("open failed");
  constexpr uint64_t kAll = 0xFFFFFFFF;
  Le central;
  Le pending;  // headers and data not yet written, from `pending_at`
  uint64_t at = 0, pending_at = 0;
  for (const auto& item : items) {
    if (item.gap_before) {
      pwrite_all(fd, pending.bytes, pending_at);
      pending.bytes.clear();
      at += item.gap_before;
      pending_at = at;
    }
    // `zeros` takes precedence over `data` for the size and the CRC. A stored run of zeros must
    // leave `data` empty, as those bytes would still be placed ahead of the run.
    const uint64_t size = item.zeros ? item.zeros : item.data.size();
    const uint32_t crc = item.zeros ? zeros_crc(item.zeros)
                                    : static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(item.data.data()),
                                                                  static_cast<uInt>(item.data.size())));
    const uint64_t local = at;
    const std::string data = item.zeros && item.deflate ? zeros_deflate(item.zeros) : item.data;
    // Only runs of zeros are deflated; literal data is stored whatever `deflate` says.
    const uint16_t method = item.zeros && item.deflate ? 8 : 0;
    const uint64_t compressed = method ? data.size() : size;
    Le header;
    // Both 32-bit sizes are all ones, which sends the reader to the ZIP64 field for the real ones.
    // 45 is version 4.5, the first with ZIP64, and 0x21 is the DOS date 1 January 1980.
    header.n(0x04034b50, 4).n(45, 2).n(0x800, 2).n(method, 2).n(0, 2).n(0x21, 2).n(crc, 4).n(kAll, 4).n(kAll, 4);
    // The extra area takes 20 bytes: a 4-byte field header (id 1, length 16), then the
    // uncompressed and compressed sizes of 8 bytes each, in that order.
    header.n(item.name.size(), 2).n(20, 2).text(item.name).n(1, 2).n(16, 2).n(size, 8).n(compressed, 8);
    pending.text(header.bytes).text(data);
    at += header.bytes.size() + data.size();
    // The zeros are not written: later writes land beyond them and the skipped range reads back as
    // zeros. The directory written at the end gives the file its full length even when this is the
    // last item.
    if (item.zeros && !method) {
      pwrite_all(fd, pending.bytes, pending_at);
      pending.bytes.clear();
      at += item.zeros;
      pending_at = at;
    }
    const uint32_t mode = item.name.ends_with("/") ? 040755 : 0100644;
    central.n(0x02014b50, 4).n((3 << 8) | 45, 2).n(45, 2).n(0x800, 2).n(method, 2).n(0, 2).n(0x21, 2).n(crc, 4);
    // The offset is a placeholder here too, so the ZIP64 field grows to 24 bytes and the extra
    // area to 28. The mode goes in the upper half of the external attributes.
    central.n(kAll, 4).n(kAll, 4).n(item.name.size(), 2).n(28, 2).n(0, 2).n(0, 2).n(0, 2).n(uint64_t{mode} << 16, 4);
    central.n(kAll, 4).text(item.name).n(1, 2).n(24, 2).n(size, 8).n(compressed, 8).n(local, 8);
  }
  const uint64_t directory = at;
  // The ZIP64 end record follows the directory directly, so its offset is the directory's start
  // plus its length; the locator below names it.
  const uint64_t end64 = directory + central.bytes.size();
  Le end;
  // 44 is the record's 56 bytes less the 12 taken by the signature and this size field.
  end.n(0x06064b50, 4).n(44, 8).n((3 << 8) | 45, 2).n(45, 2).n(0, 4).n(0, 4).n(items.size(), 8).n(items.size(), 8);
  end.n(central.bytes.size(), 8).n(directory, 8);
  end.n(0x07064b50, 4).n(0, 4).n(end64, 8).n(1, 4);
  // Counts, size and offset are all placeholders, so the ZIP64 record is the only source for them.
  end.n(0x06054b50, 4).n(0, 2).n(0, 2).n(0xFFFF, 2).n(0xFFFF, 2).n(kAll, 4).n(kAll, 4).n(0, 2);
  pending.text(central.bytes).text(end.bytes);
  pwrite_all(fd, pending.bytes, pending_at);
  ::close(fd);
}

namespace {

// Compresses in a single call, so anything but Z_STREAM_END is an error. Empty input still gives a
// short, complete stream rather than no bytes.
std::string deflate_raw(const std::string& data) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&zs, data.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace

// Builds an Info-ZIP Unicode Path extra field. Its CRC is that of the `stored` name, by which a
// reader can tell whether the field still belongs to the header; passing `crc` makes a field that
// does not match.
std::string unicode_path_field(std::string_view stored, std::string_view name, uint8_t version,
                               std::optional<uint32_t> crc) {
  Le field;
  // The length covers the version byte, the 4-byte CRC and the name: a 12-byte name gives 17.
  field.n(0x7075, 2).n(5 + name.size(), 2).n(version, 1);
  field.n(crc.value_or(static_cast<uint32_t>(
              crc32(0, reinterpret_cast<const Bytef*>(stored.data()), static_cast<uInt>(stored.size())))),
          4);
  field.text(std::string(name));
  return field.bytes;
}

// Joins an archive in memory and checks nothing, so the overrides can contradict each other.
// Without them the central and local fields agree. The order is prefix, entries, directories,
// before_end, ZIP64 records with their locator, end record and comment, trailing bytes.
std::string zip_raw(const std::vector<RawEntry>& entries, const RawOptions& options) {
  // Offsets count from the start of the file when the prefix is counted, else from the first byte
  // after it. With a 10-byte prefix, the first local header is named as 10 or as 0.
  const uint64_t shift = options.prefix_counted ? options.prefix.size() : 0;
  Le body, central, second;
  uint64_t listed = 0;
  std::vector<uint64_t> offsets;
  for (const auto& e : entries) {
    const std::string packed = e.deflate ? deflate_raw(e.data) : e.data;
    const uint32_t crc = e.crc.value_or(
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
    const uint64_t size = e.declared_size.value_or(e.data.size());
    const uint64_t compressed = e.declared_compressed.value_or(packed.size());
    const uint16_t method = e.deflate ? 8 : 0;
    // Bit 8 announces a data descriptor. It is added even when `flags` is overridden; only
    // central_flags can make the central record differ.
    const uint16_t flags = e.flags.value_or(0x800) | (e.descriptor ? 8 : 0);
    uint64_t local = 0;
    if (e.shares_local_of) {
      // No second local header or data is written: two central records name the same one. at()
      // throws unless the index belongs to an earlier entry.
      local = offsets.at(*e.shares_local_of);
    } else {
      local = body.bytes.size();
      const std::string local_name = e.local_name.value_or(e.name);
      body.n(0x04034b50, 4).n(e.version_needed.value_or(20), 2).n(flags, 2).n(e.local_method.value_or(method), 2);
      body.n(0, 2).n(0x21, 2);
      // With a descriptor, the local header holds zeros and the real values follow the data.
      if (e.descriptor)
        body.n(0, 4).n(0, 4).n(0, 4);
      else
        body.n(crc, 4).n(compressed, 4).n(size, 4);
      body.n(local_name.size(), 2).n(e.local_extra.size(), 2).text(local_name).text(e.local_extra).text(packed);
      // Given bytes replace the usual descriptor and are written even when `descriptor` is unset,
      // so a malformed or unannounced one can be made.
      if (e.descriptor_bytes)
        body.text(*e.descriptor_bytes);
      else if (e.descriptor)
        body.n(0x08074b50, 4).n(crc, 4).n(compressed, 4).n(size, 4);
    }
    // Pushed for a shared entry as well, so that positions in `offsets` stay equal to positions in
    // `entries`.
    offsets.push_back(local);
    const uint32_t mode = e.name.ends_with("/") ? 040755 : 0100644;
    Le record;
    record.n(0x02014b50, 4).n(e.made_by.value_or((3 << 8) | 20), 2).n(e.version_needed.value_or(20), 2);
    record.n(e.central_flags.value_or(flags), 2).n(method, 2).n(0, 2).n(0x21, 2).n(crc, 4);
    // Only the uncompressed size becomes a placeholder. The ZIP64 field to go with it is the
    // caller's to supply in central_extra.
    record.n(compressed, 4).n(e.size_placeholder ? 0xFFFFFFFF : size, 4);
    record.n(e.name.size(), 2).n(e.central_extra.size(), 2).n(e.comment.size(), 2).n(0, 2).n(0, 2);
    record.n(uint64_t{mode} << 16, 4).n(local + shift, 4).text(e.name).text(e.central_extra).text(e.comment);
    // 1 puts the record in the first directory only, 2 in the second only, and other values in
    // both. `listed` counts the first directory alone.
    if (e.directory != 2) {
      central.text(record.bytes);
      ++listed;
    }
    if (e.directory != 1) second.text(record.bytes);
  }
  // The second directory is written only when some entry belongs to it alone; otherwise it would
  // just repeat records of the first.
  const bool two = std::ranges::any_of(entries, [](const RawEntry& e) { return e.directory == 2; });
  const uint64_t count = options.count.value_or(listed);
  const uint64_t size = options.directory_size.value_or(central.bytes.size());
  const uint64_t first_at = body.bytes.size() + shift;
  const uint64_t second_count =
      static_cast<uint64_t>(std::ranges::count_if(entries, [](const RawEntry& e) { return e.directory != 1; }));
  // Takes 56 bytes. A larger `size_field` makes the record claim the bytes after it as its own
  // extensible data.
  auto record64 = [](uint64_t records, uint64_t bytes, uint64_t offset, uint64_t size_field = 44) {
    Le r;
    r.n(0x06064b50, 4).n(size_field, 8).n((3 << 8) | 45, 2).n(45, 2).n(0, 4).n(0, 4).n(records, 8).n(records, 8);
    return r.n(bytes, 8).n(offset, 8).bytes;
  };
  std::string directories = central.bytes;
  uint64_t located = 0;  // where the locator says its record is
  // The locator will name this record, which sits right after the first directory and describes
  // it. The record written just before the locator describes the second, so the two ways of
  // finding a record lead to different listings.
  if (options.zip64 == RawZip64::apart) {
    located = first_at + central.bytes.size();
    directories += record64(count, size, first_at);
  }
  const uint64_t second_at = first_at + directories.size();
  if (two) directories += second.bytes;
  // The position in the whole file, prefix included, whichever way offsets are counted: a 10-byte
  // prefix, 100 bytes of entries and 60 of directories give 170.
  const uint64_t records_at = options.prefix.size() - shift + first_at + directories.size() + options.before_end.size();
  std::string records;
  // In these two excluded ZIP64 forms the end record keeps real values: one needs them to disagree
  // with the ZIP64 record, the other leaves the directory findable without the locator.
  bool placeholders = options.zip64 != RawZip64::none && options.zip64 != RawZip64::fields_differ &&
                      options.zip64 != RawZip64::locator_elsewhere;
  switch (options.zip64) {
    case RawZip64::none: break;
    case RawZip64::plain:
    case RawZip64::locator_elsewhere: records = record64(count, size, first_at); break;
    case RawZip64::apart: records = record64(second_count, second.bytes.size(), second_at); break;
    case RawZip64::extensible:
      // 44 + 56 makes the first record's claim cover the second exactly. One reader sees a single
      // long record ending at the locator, while another finds the inner one by stepping back 56
      // bytes.
      records = record64(count, size, first_at, 44 + 56) + record64(second_count, second.bytes.size(), second_at);
      break;
    case RawZip64::fields_differ: records = record64(second_count, second.bytes.size(), second_at); break;
  }
  if (options.zip64 != RawZip64::none) {
    // Turns the file position back into the base the other offsets use: 170 with a 10-byte prefix
    // becomes 160, or stays 170 when the prefix is counted.
    if (options.zip64 != RawZip64::apart) located = records_at - options.prefix.size() + shift;
    if (options.zip64 == RawZip64::locator_elsewhere) located = 1;  // inside the first local header
    records += Le().n(0x07064b50, 4).n(0, 4).n(located, 8).n(options.locator_disks, 4).bytes;
  }
  Le end;
  end.n(0x06054b50, 4).n(0, 2).n(0, 2);
  if (placeholders)
    end.n(0xFFFF, 2).n(0xFFFF, 2).n(0xFFFFFFFF, 4).n(0xFFFFFFFF, 4);
  else
    end.n(count, 2).n(count, 2).n(size, 4).n(first_at, 4);
  // comment_length may differ from the comment's real length, so the end record can claim more or
  // fewer bytes than follow it.
  end.n(options.comment_length.value_or(options.comment.size()), 2).text(options.comment);
  return options.prefix + body.bytes + directories + options.before_end + records + end.bytes + options.trailing;
}

// Each case adds its own entries after `base` and gives a description, the archive and the exact
// error expected. The messages name paths and counts, so renaming an entry here means changing its
// message too.
std::vector<HostileZip> hostile_zips(const std::vector<RawEntry>& base) {
  auto with = [&](std::vector<RawEntry> more, const RawOptions& options = {}) {
    std::vector<RawEntry> all = base;
    all.insert(all.end(), more.begin(), more.end());
    return zip_raw(all, options);
  };
  // The index of the first added entry, which `shared` points back to; its case must therefore
  // list an ordinary entry ahead of it.
  const std::size_t first = base.size();
  const std::string n = std::to_string(base.size() + 1);
  RawEntry shared{"Assets/b.txt", "hello"};
  shared.shares_local_of = first;
  RawEntry into_next{"Assets/a.txt", "hello"};
  // The data is 5 bytes, so the claim reaches 35 into the next entry. That entry takes 43 (a
  // 30-byte header, a 12-byte name and 1 of data), so the overlap stops short of the directory.
  into_next.declared_size = into_next.declared_compressed = 40;
  RawEntry into_directory{"Assets/a.txt", "hello"};
  // As the last entry it has the directory right behind its 5 bytes, so the claim of 200 runs on
  // into it.
  into_directory.declared_size = into_directory.declared_compressed = 200;
  RawEntry renamed{"Assets/a.txt", "hello"};
  renamed.local_name = "Assets/b.txt";
  RawEntry remethod{"Assets/a.txt", "hello hello hello hello", true};
  // The data is deflated and the central record says so; only the local header calls it stored.
  remethod.local_method = 0;
  RawEntry longer{"Assets/a.txt", "hello, and more that was never declared", true};
  // The size and CRC fit the first five bytes, "hello". A reader that stops there finds nothing
  // wrong, so the case turns on noticing that the stream goes on.
  longer.declared_size = 5;
  longer.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("hello"), 5));
  RawEntry short64{"Assets/a.txt", "hello"};
  short64.size_placeholder = true;
  // Field id 1 with 4 bytes of data, where a 64-bit size needs 8.
  short64.central_extra = std::string("\x01\x00\x04\x00\x05\x00\x00\x00", 8);
  RawEntry past64{"Assets/a.txt", "hello"};
  past64.size_placeholder = true;
  // The field claims 16 bytes but only 8 follow, so it runs out of the extra area even though the
  // size itself could be read.
  past64.central_extra = std::string("\x01\x00\x10\x00\x05\x00\x00\x00\x00\x00\x00\x00", 12);
  RawEntry seen_by_us{"Assets/seen-by-quenlow.cs", "class Seen {}"};
  seen_by_us.directory = 1;
  // This name is as long as the other one, so the two directories have equal length and count and
  // neither gives them apart. Keep the lengths equal when renaming.
  RawEntry seen_by_others{"Assets/seen-by-pythonz.cs", "class Hidden {}"};
  seen_by_others.directory = 2;
  // The base's records alone: the last record, "Assets/a.txt", is left out.
  uint64_t short_directory = 0;
  // 46 is the fixed part of a central record. Paired with a count of base.size(), this size agrees
  // with the count, and the omitted record of 58 bytes (46 + 12) lies between the claimed end and
  // the end record.
  for (const RawEntry& e : base) short_directory += 46 + e.name.size() + e.central_extra.size() + e.comment.size();
  // A whole archive of other files where readers look last for an end
  // record, its comment said to run to 65,535 bytes.
  const std::string other_archive = zip_raw({{"Assets/seen-B.cs", "class B {}"}}, {.comment_length = 65535});
  RawEntry seen_a{"Assets/seen-A.cs", "class A {}"};
  // Fields in forms no writer met gives, each read one way by one reader
  // and another way (or not at all) by the next.
  auto entry = [](auto&& change) {
    // A correct entry to start from, so that each case differs from a plain archive only in what
    // `change` sets.
    RawEntry e{"Assets/a.txt", "hello"};
    change(e);
    return e;
  };
  const std::string timestamp_past_area("UT\x28\x00\x03\x00\x00\x00\x00", 9);  // claims 40 bytes, holds 5
  // The low byte is ten times the major version plus the minor, and the high byte the host system:
  // 50 is 5.0, and 0x22d is 4.5 (0x2d = 45) on host 2.
  auto version = [&](uint16_t needed) { return entry([&](RawEntry& e) { e.version_needed = needed; }); };
  // The true CRC in descriptor byte order, so that a descriptor can be wrong in its sizes alone.
  const std::string crc_hello = Le().n(crc32(0, reinterpret_cast<const Bytef*>("hello"), 5), 4).bytes;
  const std::string gap = "invalid Zip archive: The central directory does not end where its end record begins";
  const std::string overlap = "invalid Zip archive: Overlapping entries: Assets/a.txt overlaps another entry";
  // Flag cases keep 0x800 beside the bit under test: 0x840 is 0x800 with 0x40, and 0x4800 is 0x800
  // with 0x4000. That way the name's encoding is not what differs.
  return {
      {"two central records on one local header", with({{"Assets/a.txt", "hello"}, shared}), overlap},
      {"data running into the next entry", with({into_next, {"Assets/z.txt", "z"}}), overlap},
      {"data running into the central directory", with({into_directory}),
       "invalid Zip archive: Entry overlaps the central directory: Assets/a.txt"},
      {"a count one short", with({{"Assets/a.txt", "hello"}}, {.count = base.size()}),
       "invalid Zip archive: The central directory holds more than the " + std::to_string(base.size()) +
           " entries its end record counts"},
      {"a count one long", with({{"Assets/a.txt", "hello"}}, {.count = base.size() + 2}),
       "invalid Zip archive: The central directory holds " + n + " entries where its end record counts " +
           std::to_string(base.size() + 2)},
      {"a local name that differs", with({renamed}),
       "invalid Zip archive: Local header name differs from the central directory: Assets/a.txt"},
      {"a local method that differs", with({remethod}),
       "invalid Zip archive: Local header compression method differs from the central directory: Assets/a.txt"},
      {"a deflate stream longer than declared", with({longer}),
       "invalid Zip archive: Deflate stream runs past the entry's declared size", false},
      {"a ZIP64 field too short for its placeholders", with({short64}),
       "invalid Zip archive: ZIP64 extra field has the wrong length"},
      {"a ZIP64 field running past the extra area", with({past64}),
       "invalid Zip archive: Extra field runs past the end of its area in the central directory: Assets/a.txt"},
      // Other readers list the directory that ends at the end record: any
      // other one would be a second reading of the same bytes.
      {"a second directory of equal length after the declared one", with({seen_by_us, seen_by_others}), gap},
      {"a declared directory size that leaves out its last record",
       with({{"Assets/a.txt", "hello"}}, {.count = base.size(), .directory_size = short_directory}), gap},
      {"bytes between the directory and its end record",
       with({{"Assets/a.txt", "hello"}}, {.before_end = std::string(65536, 'j')}), gap},
      // The last end-record signature is the end record, as other readers
      // take it: one that does not fit is no reason to take an earlier one.
      {"another archive in the comment", with({seen_a}, {.comment = other_archive}),
       "invalid Zip archive: The end record's comment runs past the end of the file"},
      {"another archive after the comment", with({seen_a}, {.comment = "c", .trailing = other_archive}),
       "invalid Zip archive: The end record's comment runs past the end of the file"},
      {"a comment said to run past the end", with({seen_a}, {.comment = "c", .comment_length = 40}),
       "invalid Zip archive: The end record's comment runs past the end of the file"},
      {"an end-record signature too near the end for a record",
       with({seen_a}, {.trailing = std::string("PK\x05\x06", 4) + std::string(10, '\0')}),
       "invalid Zip archive: Could not find central directory end"},
      // Two ZIP64 end records, or one read two ways.
      {"a ZIP64 record apart from its locator, another in front of it",
       with({seen_by_us, seen_by_others}, {.zip64 = RawZip64::apart}),
       "invalid Zip archive: The ZIP64 end record does not end where its locator begins"},
      {"a ZIP64 record claiming an extensible data sector that holds another",
       with({seen_by_us, seen_by_others}, {.zip64 = RawZip64::extensible}),
       "invalid Zip archive: The ZIP64 end record does not end where its locator begins"},
      {"32-bit end record fields naming another directory than the ZIP64 record",
       with({seen_by_us, seen_by_others}, {.zip64 = RawZip64::fields_differ}),
       "invalid Zip archive: The end record and the ZIP64 end record disagree"},
      {"a ZIP64 locator counting no disk", with({seen_a}, {.zip64 = RawZip64::plain, .locator_disks = 0}),
       "invalid Zip archive: The ZIP64 end locator counts no disk"},
      {"a ZIP64 locator naming an offset where the directory does not end",
       with({seen_a}, {.zip64 = RawZip64::locator_elsewhere}),
       "invalid Zip archive: The central directory does not end where the ZIP64 end record begins"},
      {"the strong encryption flag", with({entry([](RawEntry& e) { e.central_flags = 0x840; })}),
       "unsupported Zip archive: General purpose flags 0x0040 in the central directory: Assets/a.txt"},
      {"the patched data flag", with({entry([](RawEntry& e) { e.central_flags = 0x820; })}),
       "unsupported Zip archive: General purpose flags 0x0020 in the central directory: Assets/a.txt"},
      {"an unknown flag in the local header only",
       with({entry([](RawEntry& e) { e.flags = 0x4800, e.central_flags = 0x800; })}),
       "unsupported Zip archive: General purpose flags 0x4000 in the local header: Assets/a.txt"},
      {"version needed 5.0", with({version(50)}),
       "unsupported Zip archive: Version needed to extract 5.0 in the central directory: Assets/a.txt"},
      {"version needed 6.4", with({version(64)}),
       "unsupported Zip archive: Version needed to extract 6.4 in the central directory: Assets/a.txt"},
      {"version needed naming a host system", with({version(0x22d)}),
       "unsupported Zip archive: Version needed to extract 4.5 on host system 2 in the central directory: Assets/a.txt"},
      {"an extra field running past the central record's extra area",
       with({entry([&](RawEntry& e) { e.central_extra = timestamp_past_area; })}),
       "invalid Zip archive: Extra field runs past the end of its area in the central directory: Assets/a.txt"},
      {"an extra field running past the local header's extra area",
       with({entry([&](RawEntry& e) { e.local_extra = timestamp_past_area; })}),
       "invalid Zip archive: Extra field runs past the end of its area in the local header: Assets/a.txt"},
      {"bytes after the last whole extra field",
       with({entry([&](RawEntry& e) { e.central_extra = std::string("UT\x01\x00\x00" "ab", 7); })}),
       "invalid Zip archive: Extra field runs past the end of its area in the central directory: Assets/a.txt"},
      {"a local name with backslashes under a central name with slashes",
       with({entry([](RawEntry& e) { e.name = "Assets/S/a.txt", e.local_name = "Assets\\S\\a.txt"; })}),
       "invalid Zip archive: Local header name differs from the central directory: Assets/S/a.txt"},
      {"the UTF-8 flag in the local header only",
       with({entry([](RawEntry& e) { e.name = "Assets/\xc3\xa9.txt", e.flags = 0x800, e.central_flags = 0; })}),
       "invalid Zip archive: Local header flags differ from the central directory: Assets/\xc3\xa9.txt"},
      {"a data descriptor in the central record only, the local CRC-32 another",
       with({entry([](RawEntry& e) { e.central_flags = 0x808, e.crc = 1; })}),
       "invalid Zip archive: Local header flags differ from the central directory: Assets/a.txt"},
      {"a data descriptor with no room before the next entry",
       with({entry([](RawEntry& e) { e.descriptor = true, e.descriptor_bytes = "PK\x07\x08"; }), {"Assets/z.txt", "z"}}),
       "invalid Zip archive: Data descriptor has no room before what follows: Assets/a.txt"},
      {"a data descriptor that differs from the central record",
       with({entry([&](RawEntry& e) {
         // Signature, CRC and compressed size are right; the uncompressed size says 6 where the
         // central record says 5.
         e.descriptor = true, e.descriptor_bytes = "PK\x07\x08" + crc_hello + Le().n(5, 4).n(6, 4).bytes;
       })}),
       "invalid Zip archive: Data descriptor differs from the central directory: Assets/a.txt"},
      {"a name flagged UTF-8 that is not", with({entry([](RawEntry& e) { e.name = "Assets/a\xff.txt"; })}),
       "invalid Zip archive: Entry name flagged as UTF-8 is not UTF-8: Assets/a\xef\xbf\xbd.txt"},
      {"a Unicode Path field shorter than its fixed part",
       with({entry([](RawEntry& e) { e.central_extra = std::string("up\x03\x00\x01\x00\x00", 7); })}),
       "invalid Zip archive: Malformed Unicode path field: Assets/a.txt"},
  };
}

// Runs the Python script, which makes the archives in `folder` and prints a JSON listing of them.
// A script that fails is recorded as a test failure and gives an empty result, so callers must
// cope with no archives.
std::vector<WriterArchive> writer_archives(const std::filesystem::path& folder, const std::string& package) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path script = std::filesystem::path(QUENLOW_SOURCE_DIR) / "tests/archive_agree/zip_writers.py";
  const std::filesystem::path listing = folder / "writers.json";
  // The single quotes keep paths with spaces whole in the shell; a path or package name that
  // itself contains one would end the quoting early. The listing is redirected into `folder`,
  // which is why that is created first.
  const std::string command = "python3 '" + script.string() + "' --package '" + package + "' '" + folder.string() +
                              "' > '" + listing.string() + "'";
  std::vector<WriterArchive> out;
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "the writers' archives could not be made: " << command;
    return out;
  }
  // A malformed listing throws here, and so does a missing key read with at(); only `missing`,
  // `writer` of a missing entry and `why` have fallbacks.
  const auto made = nlohmann::json::parse(read_file(listing));
  std::vector<std::string> missing;
  for (const auto& [file, about] : made.items()) {
    if (about.value("missing", false)) {
      // Absent writers are gathered so that one failure names them all, and the archives of the
      // others are still returned.
      missing.push_back(about.value("writer", file));
      continue;
    }
    // Only the exact word "accepted" gives true; another string means the archive is expected to
    // be refused.
    out.push_back({file, about.at("writer").get<std::string>(), about.at("source").get<std::string>(),
                   about.at("kind").get<std::string>(), about.at("expect") == "accepted", about.value("why", "")});
  }
  if (!missing.empty()) {
    std::string names;
    for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
    ADD_FAILURE() << "writers missing (scripts/deps.sh --tests installs them): " << names;
  }
  return out;
}

// Reads a tree into a map from relative path to contents, so two trees can be compared with ==.
// Keys use forward slashes on each platform. Directories get no entry, so an empty one goes
// unnoticed, and a missing root throws.
std::map<std::string, std::string> files_under(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root))
    if (item.is_regular_file()) out[item.path().lexically_relative(root).generic_string()] = read_file(item.path());
  return out;
}

}  // namespace quenlow::test
