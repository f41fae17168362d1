// Compresses pieces of entry data on worker threads, one independent raw
// deflate stream per piece that continues the previous piece's stream (its
// last 32 KiB primes the dictionary, and every piece but the last ends on a
// byte boundary), so the pieces of one entry join into one valid stream.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quenlow {

struct DeflatePiece {
  std::vector<unsigned char> dictionary;  // up to 32 KiB of the entry's preceding data
  std::vector<unsigned char> data;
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

class DeflatePool {
 public:
  // level 0: stored (the output is the data); 1 to 9: deflate at that level.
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
