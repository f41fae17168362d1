/*
 * Locates the version resource of a PE image and looks up values inside a version block.
 * pe_version_resource_find reads through ImageBytes, backed by memory or by a file, and answers
 * only where the resource lies; the caller fetches those bytes and passes them to
 * version_block_query, whose result version_value_text can turn into UTF-8. Offsets and lengths
 * from the image are checked before use, and a malformed structure yields nullopt.
 */
#include "platform/pe_version.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unicode/ustring.h>
#include <vector>

namespace quenlow {

namespace {

// Little-endian, whatever the host. Neither this nor u32_at checks bounds, so callers make sure
// the bytes exist first.
uint16_t u16_at(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
// Each byte is widened before its shift, since shifting a promoted int by 24 could reach the sign
// bit.
uint32_t u32_at(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

AppError ended_early() { return error_new("filesystem", "the file ends before the data it describes"); }

// ---- PE image -----------------------------------------------------------------

constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kVsVersionInfo = 1;
// Marks an entry's target as another directory; the other 31 bits are its offset from the start of
// the resource tree.
constexpr uint32_t kSubdirectory = 0x80000000u;
constexpr uint32_t kMaxSections = 65535;

// The bytes from raw_pointer on, raw_size of them, appear in the loaded image at virtual_address.
struct Section {
  uint32_t virtual_address;
  uint32_t raw_size;
  uint32_t raw_pointer;
};

// Keeps only a reference, so the image must outlive the reader. headers() must succeed before
// version_resource(), because it fills the resource address and the section list that all later
// lookups use.
class PeReader {
 public:
  explicit PeReader(const ImageBytes& image) : image_(image) {}

  // Reads `count` bytes at `offset` when they lie inside the file.
  bool read(uint64_t offset, std::size_t count, std::vector<uint8_t>& out) const {
    // Written as a subtraction so that a huge offset plus count cannot wrap around. It also comes
    // before the resize, so a false count allocates nothing beyond the file's size.
    if (offset > image_.size() || count > image_.size() - offset) return false;
    out.resize(count);
    return image_.read(offset, out).has_value();
  }

  // Follows the chain from the DOS header through the PE signature and optional header to the
  // section table, and fails at the first part that does not fit. An image without a resource
  // directory fails too.
  bool headers() {
    std::vector<uint8_t> dos;
    if (!read(0, 64, dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    uint64_t pe = u32_at(dos, 0x3C);
    std::vector<uint8_t> head;
    if (!read(pe, 24, head) || head[0] != 'P' || head[1] != 'E' || head[2] != 0 || head[3] != 0) return false;
    uint16_t section_count = u16_at(head, 6);
    uint16_t optional_size = u16_at(head, 20);
    std::vector<uint8_t> optional;
    if (!read(pe + 24, optional_size, optional) || optional_size < 2) return false;

    // The field's place depends on the format. The resource entry is the third of eight bytes
    // each, so it starts at 92 + 4 + 16 = 112 in PE32 and at 128 in PE32+.
    std::size_t count_at;
    switch (u16_at(optional, 0)) {
      case 0x10b: count_at = 92; break;   // PE32
      case 0x20b: count_at = 108; break;  // PE32+
      default: return false;
    }
    std::size_t directories_at = count_at + 4;
    constexpr std::size_t kResourceIndex = 2;
    if (optional.size() < count_at + 4) return false;
    uint32_t directory_count = u32_at(optional, count_at);
    std::size_t resource_at = directories_at + kResourceIndex * 8;
    if (directory_count <= kResourceIndex || optional.size() < resource_at + 8) return false;
    resource_rva_ = u32_at(optional, resource_at);
    if (resource_rva_ == 0 || u32_at(optional, resource_at + 4) == 0) return false;

    if (section_count == 0 || section_count > kMaxSections) return false;
    std::vector<uint8_t> table;
    if (!read(pe + 24 + optional_size, std::size_t{section_count} * 40, table)) return false;
    for (std::size_t i = 0; i < section_count; ++i) {
      std::size_t at = i * 40;
      sections_.push_back({u32_at(table, at + 12), u32_at(table, at + 16), u32_at(table, at + 20)});
    }
    return true;
  }

  // File offset of `count` bytes at a relative virtual address, when they lie
  // wholly inside the file-backed part of one section.
  std::optional<uint64_t> file_offset(uint64_t rva, uint64_t count) const {
    // With a section at 0x3000, raw size 0x200 and raw pointer 0x800, 0x20 bytes at 0x3010 lie at
    // file offset 0x810. The same count at 0x31F0 is refused, as only 0x10 bytes remain.
    for (const Section& s : sections_) {
      uint64_t begin = s.virtual_address;
      uint64_t end = begin + s.raw_size;
      if (rva >= begin && rva <= end && count <= end - rva) return uint64_t{s.raw_pointer} + (rva - begin);
    }
    return std::nullopt;
  }

  // Reads resource bytes at an offset from the start of the resource tree.
  bool read_resource(uint64_t relative, std::size_t count, std::vector<uint8_t>& out) const {
    // Widened to 64 bits first, so the sum cannot wrap around to a low address.
    auto offset = file_offset(uint64_t{resource_rva_} + relative, count);
    return offset && read(*offset, count, out);
  }

  struct Entry {
    uint32_t name;  // high bit set: a named entry
    uint32_t target;
  };

  std::optional<std::vector<Entry>> directory(uint32_t relative) const {
    std::vector<uint8_t> head;
    if (!read_resource(relative, 16, head)) return std::nullopt;
    // Named entries come first and numeric ones after, and the header counts them separately: 1
    // and 2 make three entries, or 24 bytes after the 16-byte header.
    std::size_t count = std::size_t{u16_at(head, 12)} + u16_at(head, 14);
    std::vector<uint8_t> raw;
    if (!read_resource(uint64_t{relative} + 16, count * 8, raw)) return std::nullopt;
    std::vector<Entry> entries(count);
    for (std::size_t i = 0; i < count; ++i) entries[i] = {u32_at(raw, i * 8), u32_at(raw, i * 8 + 4)};
    return entries;
  }

  // The subdirectory of the entry with this numeric id.
  std::optional<uint32_t> subdirectory(uint32_t relative, uint32_t id) const {
    auto entries = directory(relative);
    if (!entries) return std::nullopt;
    for (const Entry& e : *entries)
      if (e.name == id) {
        // The first entry with the id decides; if it points at data instead of a directory, the
        // search ends.
        if (!(e.target & kSubdirectory)) return std::nullopt;
        return e.target & ~kSubdirectory;
      }
    return std::nullopt;
  }

  // Walks the three levels of the resource tree: type, name, then language.
  std::optional<VersionResource> version_resource() const {
    auto types = subdirectory(0, kRtVersion);
    if (!types) return std::nullopt;
    auto names = subdirectory(*types, kVsVersionInfo);
    if (!names) return std::nullopt;
    auto languages = directory(*names);
    if (!languages || languages->empty()) return std::nullopt;
    // Language 0 is preferred, then 0x0409; without either, the first entry is taken.
    const Entry* chosen = &languages->front();
    for (uint32_t preferred : {0x0000u, 0x0409u}) {
      auto it = std::find_if(languages->begin(), languages->end(), [&](const Entry& e) { return e.name == preferred; });
      if (it != languages->end()) {
        chosen = &*it;
        break;
      }
    }
    // The third level names the data itself, never another directory.
    if (chosen->target & kSubdirectory) return std::nullopt;
    std::vector<uint8_t> data_entry;
    if (!read_resource(chosen->target, 16, data_entry)) return std::nullopt;
    uint32_t data_rva = u32_at(data_entry, 0);
    uint32_t data_size = u32_at(data_entry, 4);
    if (data_size == 0) return std::nullopt;
    // The data entry holds an address relative to the image, not to the resource tree, so it goes
    // through file_offset directly rather than read_resource.
    auto offset = file_offset(data_rva, data_size);
    if (!offset) return std::nullopt;
    return VersionResource{*offset, data_size};
  }

 private:
  const ImageBytes& image_;
  uint32_t resource_rva_ = 0;
  std::vector<Section> sections_;
};

// ---- VS_VERSIONINFO block -----------------------------------------------------

struct BlockNode {
  // All positions count from the start of the whole block, not of the node, and none lies beyond
  // `end`.
  std::size_t value_begin;
  std::size_t value_end;
  std::size_t children_begin;
  std::size_t end;
  std::size_t key_begin;
  std::size_t key_end;  // before the terminating NUL
};

// Rounds up to a multiple of four: 12 stays 12, 13 becomes 16.
std::size_t align4(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

// The node at `at`, which must end by `limit`.
std::optional<BlockNode> node_at(std::span<const uint8_t> block, std::size_t at, std::size_t limit) {
  if (at > limit || limit - at < 6) return std::nullopt;
  std::size_t length = u16_at(block, at);
  std::size_t value_length = u16_at(block, at + 2);
  // Text values give their length in 16-bit units, others in bytes, hence the doubling below.
  bool text = u16_at(block, at + 4) == 1;
  if (length < 6 || length > limit - at) return std::nullopt;
  BlockNode node{};
  node.end = at + length;
  node.key_begin = at + 6;
  std::size_t key = node.key_begin;
  while (key + 2 <= node.end && u16_at(block, key) != 0) key += 2;
  // The key ran to the end of the node without a terminating NUL.
  if (key + 2 > node.end) return std::nullopt;
  node.key_end = key;
  // For a node at 0 with the key "Ab", the key fills bytes 6 to 9, the NUL 10 and 11, and the
  // value starts at 12. Clamping to the node's end keeps a short node from pointing outside.
  node.value_begin = std::min(align4(key + 2), node.end);
  std::size_t value_bytes = text ? value_length * 2 : value_length;
  node.value_end = node.value_begin + std::min(value_bytes, node.end - node.value_begin);
  // Uses the stated length, not the clamped one, so a value that claims to pass the node's end
  // leaves no children.
  node.children_begin = std::min(align4(node.value_begin + value_bytes), node.end);
  return node;
}

// Compares 16-bit units with the bytes of `name`, ignoring case for ASCII letters only.
bool key_equals(std::span<const uint8_t> block, const BlockNode& node, std::string_view name) {
  if (node.key_end - node.key_begin != name.size() * 2) return false;
  auto fold = [](uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  for (std::size_t i = 0; i < name.size(); ++i)
    if (fold(u16_at(block, node.key_begin + i * 2)) != fold(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

}  // namespace

Result<void> MemoryImage::read(uint64_t offset, std::span<uint8_t> out) const {
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return std::unexpected(ended_early());
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return {};
}

Result<FileImage> FileImage::open(const std::filesystem::path& path, std::string_view action) {
  UniqueFd fd = TRY(file_open_read(path, action));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(error_from_io(action, path, errno));
  // The size is taken once here; if the file shrinks later, read() reports that it ended early.
  return FileImage(std::move(fd), static_cast<uint64_t>(st.st_size));
}

Result<void> FileImage::read(uint64_t offset, std::span<uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    // pread takes an explicit offset and leaves the descriptor's position alone. It may deliver
    // less than asked, so the loop continues from `done`.
    ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_new("filesystem", os_error_text(errno)));
    }
    if (n == 0) return std::unexpected(ended_early());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::optional<VersionResource> pe_version_resource_find(const ImageBytes& image) {
  PeReader reader(image);
  if (!reader.headers()) return std::nullopt;
  return reader.version_resource();
}

// Descends one child per name, so "\StringFileInfo\040904B0\FileVersion" takes three steps. Empty
// parts are skipped; "\" or an empty path therefore gives the root's own value. The result is a
// view into `block` and lives only as long as those bytes.
std::optional<std::span<const uint8_t>> version_block_query(std::span<const uint8_t> block, std::string_view sub_block) {
  auto node = node_at(block, 0, block.size());
  if (!node) return std::nullopt;
  while (!sub_block.empty()) {
    std::size_t slash = sub_block.find('\\');
    std::string_view name = sub_block.substr(0, slash);
    sub_block = slash == std::string_view::npos ? std::string_view() : sub_block.substr(slash + 1);
    if (name.empty()) continue;
    std::optional<BlockNode> found;
    // Every child is at least six bytes long, so the walk always moves on.
    for (std::size_t at = node->children_begin; at < node->end;) {
      auto child = node_at(block, at, node->end);
      // A malformed child ends the search at this level, since the position of the next one
      // depends on its length.
      if (!child) break;
      if (key_equals(block, *child, name)) {
        found = child;
        break;
      }
      // Siblings start on four-byte boundaries. The padding may carry `at` past the parent's end,
      // which the loop condition catches.
      at = align4(child->end);
    }
    if (!found) return std::nullopt;
    node = found;
  }
  return block.subspan(node->value_begin, node->value_end - node->value_begin);
}

std::string version_value_text(std::span<const uint8_t> value) {
  std::u16string units;
  // Stops at the first NUL or the end of the value; an odd last byte is ignored.
  for (std::size_t at = 0; at + 2 <= value.size(); at += 2) {
    char16_t unit = static_cast<char16_t>(u16_at(value, at));
    if (unit == 0) break;
    units.push_back(unit);
  }
  if (units.empty()) return {};
  // Three bytes per unit are enough: a single unit needs at most three, and a surrogate pair takes
  // four for its two units.
  std::string out(units.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  // An unpaired surrogate becomes U+FFFD instead of failing the whole conversion.
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, units.data(),
                     static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace quenlow
