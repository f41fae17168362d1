// Pieces of one entry compressed apart and joined into one deflate stream,
// and how the "fast" level judges what each piece is worth compressing.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "archive/deflate_pool.hpp"

namespace quenlow::test {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes yaml_text(std::size_t size, unsigned seed) {
  static const char* keys[] = {"m_Name: ", "guid: ", "fileID: ", "  - component: {fileID: ", "m_LocalPosition: {x: "};
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < size) text += std::string(keys[rng() % 5]) + std::to_string(rng() % 100000000) + "\n";
  return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

// Bytes as already-compressed images give them: every value equally likely.
Bytes noise(std::size_t size, unsigned seed, unsigned char mask = 0xFF) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& byte : out) byte = static_cast<unsigned char>(rng()) & mask;
  return out;
}

Bytes tiled(const Bytes& tile, std::size_t size) {
  Bytes out;
  while (out.size() < size) out.insert(out.end(), tile.begin(), tile.end());
  out.resize(size);
  return out;
}

Bytes inflate_raw(const Bytes& stream, std::size_t expected, bool& ended) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
  Bytes out(expected + 1);
  zs.next_in = const_cast<unsigned char*>(stream.data());
  zs.avail_in = static_cast<uInt>(stream.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int code = inflate(&zs, Z_FINISH);
  ended = code == Z_STREAM_END && zs.avail_in == 0;
  out.resize(out.size() - zs.avail_out);
  inflateEnd(&zs);
  return out;
}

constexpr std::size_t kMiB = 1u << 20;

TEST(PieceCompressor, FastJudgesEachPieceByItsBytes) {
  const Bytes tile = noise(8192, 5);
  struct Case {
    const char* what;
    Bytes data;
    int level;
    PieceEncoding expected;
  } cases[] = {
      {"YAML text", yaml_text(kMiB, 1), 1, PieceEncoding::deflate},
      {"high-entropy bytes", noise(kMiB, 2), 1, PieceEncoding::stored},
      {"high-entropy bytes, last piece of a file", noise(300000, 3), 1, PieceEncoding::stored},
      // Every byte value equally common, yet full of repeats only matching finds.
      {"a repeated tile of noise", tiled(tile, kMiB), 1, PieceEncoding::deflate},
      {"random values in the low bits", noise(kMiB, 4, 0x0F), 1, PieceEncoding::deflate},
      {"too small to judge", noise(40000, 6), 1, PieceEncoding::deflate},
      {"other levels always deflate", noise(kMiB, 7), 6, PieceEncoding::deflate},
  };
  for (auto& c : cases) {
    PieceCompressor compressor(c.level);
    EXPECT_EQ(compressor.encoding(c.data), c.expected) << c.what;
  }
}

// Pieces of every encoding, each compressed on its own with the previous
// piece's tail as dictionary, join into one stream whose final block is the
// last piece's. Text after the stored piece repeats text from before it, so
// a dictionary that skipped the stored data would decode wrongly.
TEST(PieceCompressor, PiecesOfEveryEncodingJoinIntoOneStream) {
  const Bytes text = yaml_text(kMiB, 11);
  std::vector<Bytes> pieces = {text, noise(kMiB, 12), text, noise(kMiB, 13, 0x0F), yaml_text(kMiB / 2, 14),
                               noise(200000, 15)};
  PieceCompressor compressor(1);
  EXPECT_EQ(compressor.encoding(pieces[1]), PieceEncoding::stored);
  EXPECT_EQ(compressor.encoding(pieces[3]), PieceEncoding::deflate);

  Bytes whole, stream;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Bytes dictionary(whole.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(whole.size(), 32768)), whole.end());
    PieceBytes output;
    uint32_t crc = 0;
    ASSERT_TRUE(compressor.run(pieces[i], dictionary, i + 1 == pieces.size(), output, crc));
    EXPECT_EQ(crc, crc32(0, pieces[i].data(), static_cast<uInt>(pieces[i].size())));
    whole.insert(whole.end(), pieces[i].begin(), pieces[i].end());
    stream.insert(stream.end(), output.begin(), output.end());
  }
  bool ended = false;
  EXPECT_EQ(inflate_raw(stream, whole.size(), ended), whole);
  EXPECT_TRUE(ended);
  // The text still shrinks; the noise costs only its block headers.
  EXPECT_LT(stream.size(), 2 * kMiB + 200000 + kMiB / 2 + kMiB / 4);
}

// The same bytes give the same stream whatever compressor takes them: each
// thread has its own, and small files are compressed where they are read.
// The compressors live at once so that each one's state lies elsewhere.
TEST(PieceCompressor, TheSameBytesGiveTheSameStreamFromEveryCompressor) {
  const std::string version = "m_EditorVersion: 2022.3.22f1\nm_EditorVersionWithRevision: 2022.3.22f1 (abc)\n";
  std::string guids;
  for (unsigned i = 0; guids.size() < 1962; ++i)
    guids += "m_EditorVersion: 2022.3." + std::to_string(i % 40) + "f1\nguid: " + std::to_string(i * 2654435761u) + "\n";
  guids.resize(1962);
  const std::vector<Bytes> inputs{Bytes(version.begin(), version.end()), yaml_text(300, 3), yaml_text(1000, 4),
                                  Bytes(guids.begin(), guids.end()), yaml_text(70000, 5)};
  std::vector<std::unique_ptr<PieceCompressor>> compressors;
  for (int i = 0; i < 256; ++i) compressors.push_back(std::make_unique<PieceCompressor>(1));
  for (const Bytes& input : inputs) {
    SCOPED_TRACE(input.size());
    PieceBytes first;
    for (auto& compressor : compressors) {
      PieceBytes output;
      uint32_t crc = 0;
      ASSERT_TRUE(compressor->run(input, {}, true, output, crc));
      if (first.empty()) {
        bool ended = false;
        EXPECT_EQ(inflate_raw(Bytes(output.begin(), output.end()), input.size(), ended), input);
        EXPECT_TRUE(ended);
        first = output;
      }
      ASSERT_EQ(output, first);
    }
  }
}

}  // namespace
}  // namespace quenlow::test

namespace quenlow::test {
namespace {

// ZIP64 sizes are decided before an entry is compressed: an entry whose
// size, or compressed size at worst, could reach 0xFFFFFFFF gets them, so
// that every file size can be saved.
TEST(EntryZip64, IsDecidedAtTheBoundaryForEachLevel) {
  constexpr uint64_t kPlaceholder = 0xFFFFFFFF;
  // What incompressible data was measured to grow by up to 4 GiB: about 90
  // bytes per MiB at "fast" (stored blocks), 325 at levels 6 and 9.
  const std::map<int, uint64_t> measured{{0, 0}, {1, 4096 * 90}, {6, 4096 * 325}, {9, 4096 * 325}};
  for (const auto& [level, seen] : measured) {
    SCOPED_TRACE(level);
    EXPECT_TRUE(deflate_entry_zip64(uint64_t{1} << 32, level));
    EXPECT_TRUE(deflate_entry_zip64(kPlaceholder, level));  // the placeholder itself
    // The smallest size marked: its worst case reaches the placeholder, the
    // size below it cannot; and it lies below 4 GiB by at least what was seen.
    uint64_t first = kPlaceholder;
    while (deflate_entry_zip64(first - 1, level)) --first;
    EXPECT_GE(first + deflate_entry_growth(first, level), kPlaceholder);
    EXPECT_LT(first - 1 + deflate_entry_growth(first - 1, level), kPlaceholder);
    EXPECT_LE(first, kPlaceholder - seen);
    if (level == 0) {
      EXPECT_EQ(first, kPlaceholder);  // stored: the data as it is
    }
    EXPECT_FALSE(deflate_entry_zip64(uint64_t{1} << 31, level));
  }
}

// The growth the decision counts on holds for the worst data: noise, with
// and without the data before it, ending a stream or not, and a piece whose
// samples are compressible while the rest is noise, which "fast" sends to
// ISA-L's codes.
TEST(EntryZip64, CompressedPiecesStayWithinThePlannedGrowth) {
  Bytes misjudged = noise(kMiB, 21);
  for (std::size_t i = 0; i < 4; ++i)
    std::fill_n(misjudged.begin() + static_cast<std::ptrdiff_t>((kMiB - 16384) * i / 3), 16384, 0);
  const Bytes before = noise(32768, 22);
  const std::vector<Bytes> pieces{noise(kMiB, 23), noise(kMiB - 1, 24), noise(1000, 25), Bytes{}, misjudged};
  for (int level : {1, 6, 9}) {
    PieceCompressor compressor(level);
    if (level == 1) {
      EXPECT_EQ(compressor.encoding(misjudged), PieceEncoding::deflate);
    }
    for (const Bytes& data : pieces) {
      for (bool last : {false, true}) {
        for (bool primed : {false, true}) {
          SCOPED_TRACE(std::to_string(level) + " " + std::to_string(data.size()) + (last ? " last" : "") +
                       (primed ? " primed" : ""));
          PieceBytes output;
          uint32_t crc = 0;
          ASSERT_TRUE(compressor.run(data, primed ? std::span<const unsigned char>(before) : std::span<const unsigned char>(),
                                     last, output, crc));
          EXPECT_LE(output.size(), data.size() + deflate_piece_growth(data.size(), level));
          if (!last || primed) continue;
          bool ended = false;
          EXPECT_EQ(inflate_raw(Bytes(output.begin(), output.end()), data.size(), ended), data);
          EXPECT_TRUE(ended);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quenlow::test
