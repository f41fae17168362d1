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
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace quenlow {

struct DeflatePiece {
  std::vector<unsigned char> dictionary;  // up to 32 KiB of the entry's preceding data
  std::vector<unsigned char> data;
  std::size_t size = 0;  // bytes of entry data (`data` may have gone to `output`)
  bool last = false;  // ends the entry's stream
  // Filled by a worker:
  std::vector<unsigned char> output;
  uint32_t crc = 0;  // CRC-32 of `data` alone
  bool failed = false;

  // Completion, waited on by the writer.
  std::mutex lock;
  std::condition_variable finished_signal;
  bool finished = false;
  void wait();
};

// One thread's deflate state, kept from piece to piece.
class PieceCompressor {
 public:
  // level 0: stored (the output is the data); 1 to 9: deflate at that level.
  explicit PieceCompressor(int level);
  ~PieceCompressor();
  PieceCompressor(const PieceCompressor&) = delete;
  PieceCompressor& operator=(const PieceCompressor&) = delete;

  // Fills `output` (replacing it) and `crc` for `data`; false on failure.
  bool run(std::span<const unsigned char> data, std::span<const unsigned char> dictionary, bool last,
           std::vector<unsigned char>& output, uint32_t& crc);
  // The same for a whole piece, which is then marked finished.
  void run(DeflatePiece& piece);

 private:
  int level_;
  bool ready_ = false;
  z_stream zs_{};
};

class DeflatePool {
 public:
  // level as for PieceCompressor.
  DeflatePool(int level, unsigned threads);
  ~DeflatePool();
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;

  void submit(std::shared_ptr<DeflatePiece> piece);
  unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

 private:
  void work();
  int level_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<DeflatePiece>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace quenlow
