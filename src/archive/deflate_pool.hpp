// Compresses pieces of entry data on worker threads, one independent raw
// deflate stream per piece that continues the previous piece's stream (its
// last 32 KiB primes the dictionary, and every piece but the last ends on a
// byte boundary), so the pieces of one entry join into one valid stream.
#pragma once

#include <zlib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/parallel.hpp"

namespace quenlow {

// What one worker compresses at a time: entries are cut into pieces of this size.
inline constexpr std::size_t kDeflatePieceSize = std::size_t{1} << 20;

// The most a piece of `size` bytes grows when compressed at `level`: nothing
// at level 0; at the others the 5-byte headers of stored blocks of at least
// 16 KiB (what zlib falls back to for data it cannot shrink) and the empty
// block that ends a piece on a byte boundary. run() keeps to it.
uint64_t deflate_piece_growth(uint64_t size, int level);
// The same for an entry of `size` bytes cut into pieces.
uint64_t deflate_entry_growth(uint64_t size, int level);
// Whether an entry of `size` bytes is written with ZIP64 sizes, decided
// before it is compressed: when its size, or its compressed size at worst,
// could reach 0xFFFFFFFF (the value that means "see the ZIP64 field").
bool deflate_entry_zip64(uint64_t size, int level);

// Leaves new elements as they are: a buffer about to be filled by read() or
// a compressor needs no zeroing first.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};
using PieceBytes = std::vector<unsigned char, UninitAllocator<unsigned char>>;

struct DeflatePiece {
  PieceBytes dictionary;  // up to 32 KiB of the entry's preceding data
  PieceBytes data;
  std::size_t size = 0;  // bytes of entry data (`data` may have gone to `output`)
  bool last = false;  // ends the entry's stream
  // Filled by a worker:
  PieceBytes output;
  uint32_t crc = 0;  // CRC-32 of `data` alone
  bool failed = false;

  // Completion, waited on by the writer.
  std::mutex lock;
  std::condition_variable finished_signal;
  bool finished = false;
  void wait();
  // Empty again, its buffers kept for the next piece.
  void reset();
};

// How a piece's data is written into its entry's deflate stream.
enum class PieceEncoding {
  deflate,       // at the compressor's level
  stored,        // stored blocks: deflate would not shrink it usefully
};

// One thread's deflate state, kept from piece to piece.
class PieceCompressor {
 public:
  // level 0: stored (the output is the data); 1 to 9: deflate at that level.
  // Level 1 is ISA-L's fastest deflate (several times zlib's speed for
  // about the same size); each piece of 64 KiB or more is first judged from
  // samples of its bytes, and data it would barely shrink is written as
  // stored blocks of the same stream instead. Levels 6 and 9 are zlib's.
  explicit PieceCompressor(int level);
  ~PieceCompressor();
  PieceCompressor(const PieceCompressor&) = delete;
  PieceCompressor& operator=(const PieceCompressor&) = delete;

  // Fills `output` (replacing it) and `crc` for `data`; false on failure.
  bool run(std::span<const unsigned char> data, std::span<const unsigned char> dictionary, bool last,
           PieceBytes& output, uint32_t& crc);
  // The same for a whole piece, which is then marked finished.
  void run(DeflatePiece& piece);

  // What run() does with `data` (always `deflate` at other levels than 1).
  PieceEncoding encoding(std::span<const unsigned char> data);

 private:
  // A raw deflate stream, made on first use.
  struct Stream {
    z_stream zs{};
    bool made = false;
    bool ok = false;
    ~Stream();
    z_stream* get(int level, int strategy);
  };
  bool encode(z_stream* zs, std::span<const unsigned char> data, std::span<const unsigned char> dictionary, bool last,
              PieceBytes& output);
  std::size_t trial_size(std::span<const unsigned char> sample);
  struct Isal;  // ISA-L's deflate state, for level 1
  bool isal_encode(int level, std::span<const unsigned char> data, std::span<const unsigned char> dictionary, bool last,
                   PieceBytes& output);

  int level_;
  Stream main_;
  Stream stored_;
  std::unique_ptr<Isal> isal_;
  PieceBytes scratch_;
};

class DeflatePool {
 public:
  // level as for PieceCompressor. When a worker thread cannot be started,
  // those that did are stopped again and start_error() says why; pieces
  // submitted then are marked failed.
  DeflatePool(int level, unsigned threads);
  ~DeflatePool();
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;

  void submit(std::shared_ptr<DeflatePiece> piece);
  unsigned threads() const { return static_cast<unsigned>(workers_.size()); }
  const std::optional<AppError>& start_error() const { return start_error_; }

 private:
  void work();
  void stop();
  std::optional<AppError> start_error_;
  int level_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<DeflatePiece>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace quenlow
