/*
 * Builds a version resource from the inside out and wraps it in a minimal PE image with one
 * section. Strings become nodes, nodes are nested into tables and sections, and the finished block
 * is placed behind a three-level resource directory. All numbers are written little-endian, and
 * offsets are worked out by hand, so the sizes of the parts depend on each other.
 */
#include "support/pe_fixture.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace quenlow::test {

namespace {

// Overwrites bytes that must already exist; append16 is the one that grows the buffer.
void put16(Bytes& b, std::size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v));
  put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
void append16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Alignment counts from the start of b. It still holds once a node is nested, because node()
// inserts each child at an aligned offset.
void pad4(Bytes& b) {
  while (b.size() % 4) b.push_back(0);
}

// One block node: header, key, value and children, each part on a four-byte
// boundary; wLength excludes the padding after the node.
Bytes node(const std::u16string& key, const Bytes& value, uint16_t value_length, bool text, const std::vector<Bytes>& children) {
  // Room for the three 16-bit header fields, filled in at the end when the length is known. With
  // the key "Translation" and one language pair, 6 + 22 + 2 bytes are padded to 32, and the value
  // brings the length to 36.
  Bytes b(6, 0);
  for (char16_t c : key) append16(b, c);
  append16(b, 0);
  pad4(b);
  b.insert(b.end(), value.begin(), value.end());
  for (const Bytes& child : children) {
    pad4(b);
    b.insert(b.end(), child.begin(), child.end());
  }
  // The length field has 16 bits, so a node with its children must stay below 65536 bytes.
  put16(b, 0, static_cast<uint16_t>(b.size()));
  // Passed in by the caller because the unit differs: text counts UTF-16 units, binary values
  // count bytes.
  put16(b, 2, value_length);
  put16(b, 4, text ? 1 : 0);
  return b;
}

std::u16string widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::u16string hex_key(uint16_t language, uint16_t code_page) {
  // Eight hexadecimal digits and the terminator: 0x0409 and 0x04B0 give "040904b0".
  char text[9];
  std::snprintf(text, sizeof text, "%04x%04x", language, code_page);
  return widen(text);
}

}  // namespace

PeVersion pe_version_simple(const std::u16string& product, const std::u16string& product_version,
                            const std::u16string& file_version) {
  PeStringTable table;
  table.strings = {{"CompanyName", u"Unity Technologies"}, {"ProductName", product}, {"ProductVersion", product_version}};
  // An empty file version leaves the string out instead of storing an empty one.
  if (!file_version.empty()) table.strings.emplace_back("FileVersion", file_version);
  // The pair must equal the table's default language and code page, or the translation would point
  // to a table that is not there.
  return {{table}, std::vector<std::pair<uint16_t, uint16_t>>{{0x0409, 0x04B0}}};
}

Bytes version_block_build(const PeVersion& version) {
  // Only the first two fields are set. The numeric versions stay zero, so the strings alone carry
  // the version.
  Bytes fixed(52, 0);
  put32(fixed, 0, 0xFEEF04BD);
  put32(fixed, 4, 0x00010000);

  std::vector<Bytes> tables;
  for (const PeStringTable& table : version.tables) {
    std::vector<Bytes> strings;
    for (const auto& [name, value] : table.strings) {
      Bytes text;
      for (char16_t c : value) append16(text, c);
      append16(text, 0);
      // The terminator is counted: "Unity Technologies" has 18 characters, giving a value length
      // of 19 and 38 bytes.
      strings.push_back(node(widen(name), text, static_cast<uint16_t>(value.size() + 1), true, {}));
    }
    tables.push_back(node(hex_key(table.language, table.code_page), {}, 0, true, strings));
  }
  std::vector<Bytes> sections;
  sections.push_back(node(u"StringFileInfo", {}, 0, true, tables));
  // An empty list still writes a Translation node, with no pairs in it.
  if (version.translations) {
    Bytes pairs;
    for (auto [language, code_page] : *version.translations) {
      append16(pairs, language);
      append16(pairs, code_page);
    }
    Bytes var = node(u"Translation", pairs, static_cast<uint16_t>(pairs.size()), false, {});
    sections.push_back(node(u"VarFileInfo", {}, 0, true, {var}));
  }
  return node(u"VS_VERSION_INFO", fixed, 52, false, sections);
}

PeImage pe_image_build(const std::optional<Bytes>& block, const PeLayout& layout) {
  constexpr uint32_t kPe = 0x40;
  constexpr uint32_t kSectionVa = 0x1000;
  constexpr uint32_t kSectionRaw = 0x200;
  // Both sizes end in 16 data directory entries of 8 bytes, 128 in all. They start right after the
  // 4-byte count: 92 + 4 + 128 = 224 and 108 + 4 + 128 = 240.
  const uint16_t optional_size = layout.pe32 ? 224 : 240;
  const uint32_t count_at = layout.pe32 ? 92 : 108;

  // The resource tree: type 16 -> name 1 -> language -> data entry -> block.
  Bytes rsrc;
  auto directory = [&](uint16_t id_count) {
    std::size_t at = rsrc.size();
    rsrc.resize(at + 16, 0);
    put16(rsrc, at + 14, id_count);
  };
  auto entry = [&](uint32_t name, uint32_t target) {
    std::size_t at = rsrc.size();
    rsrc.resize(at + 8, 0);
    put32(rsrc, at, name);
    put32(rsrc, at + 4, target);
  };
  std::size_t block_at = 0;
  if (block) {
    directory(1);
    // The high bit marks the target as another directory rather than a data entry. Targets count
    // from the section start, and a 16-byte directory with one 8-byte entry takes 24 bytes, so the
    // directories lie at 0, 24 and 48 and the data entry at 72.
    entry(16, 0x80000000u | 24);
    directory(1);
    entry(1, 0x80000000u | 48);
    directory(1);
    entry(layout.language, 72);
    rsrc.resize(88, 0);
    block_at = 88;
    // Unlike the directory targets, a data entry holds an address relative to the loaded image,
    // hence the section address is added.
    put32(rsrc, 72, kSectionVa + 88);
    put32(rsrc, 76, static_cast<uint32_t>(block->size() + layout.padding));
    rsrc.insert(rsrc.end(), block->begin(), block->end());
    rsrc.resize(rsrc.size() + layout.padding, 0);
  } else {
    directory(0);
  }
  pad4(rsrc);

  // The headers fill exactly one file alignment unit, so the section appended at the end starts at
  // kSectionRaw.
  Bytes image(kSectionRaw, 0);
  image[0] = 'M';
  image[1] = 'Z';
  put32(image, 0x3C, kPe);
  image[kPe] = 'P';
  image[kPe + 1] = 'E';
  put16(image, kPe + 4, 0x8664);
  put16(image, kPe + 6, 1);  // sections
  put16(image, kPe + 20, optional_size);
  put16(image, kPe + 22, 0x0022);
  const uint32_t opt = kPe + 24;
  put16(image, opt, layout.pe32 ? 0x10b : 0x20b);
  put32(image, opt + 32, 0x1000);  // section alignment
  put32(image, opt + 36, 0x200);   // file alignment
  // Rounded up to whole 0x1000 units: 600 bytes of resources give 0x2000 with the headers' unit.
  put32(image, opt + 56, kSectionVa + static_cast<uint32_t>((rsrc.size() + 0xFFF) & ~std::size_t{0xFFF}));
  put32(image, opt + 60, kSectionRaw);
  put32(image, opt + count_at, 16);
  // Entry 2 of the data directory is the resource table.
  put32(image, opt + count_at + 4 + 2 * 8, kSectionVa);
  put32(image, opt + count_at + 4 + 2 * 8 + 4, static_cast<uint32_t>(rsrc.size()));
  const uint32_t section = opt + optional_size;
  std::copy_n(".rsrc", 5, image.begin() + section);
  put32(image, section + 8, static_cast<uint32_t>(rsrc.size()));
  put32(image, section + 12, kSectionVa);
  put32(image, section + 16, static_cast<uint32_t>(rsrc.size()));
  put32(image, section + 20, kSectionRaw);
  put32(image, section + 36, 0x40000040);
  image.insert(image.end(), rsrc.begin(), rsrc.end());
  // Without a block block_at is still 0, so both offsets name the section start.
  return {std::move(image), kSectionRaw, kSectionRaw + block_at};
}

void pe_file_write(const std::filesystem::path& path, const Bytes& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.close();
  ::chmod(path.c_str(), 0755);
}

}  // namespace quenlow::test
