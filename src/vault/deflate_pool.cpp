/*
 * Turns pieces of data into raw deflate output and a CRC on a fixed set of worker threads.
 * submit() queues a piece, a worker takes it in arrival order and compresses it with its own
 * PieceCompressor, and wait() on the piece returns once it is marked finished. Pieces may finish
 * out of order, so whoever joins them must keep their order.
 */
#include "vault/deflate_pool.hpp"

namespace quenlow {

void DeflatePiece::wait() {
  std::unique_lock guard(lock);
  finished_signal.wait(guard, [&] { return finished; });
}

PieceCompressor::PieceCompressor(int level) : level_(level) {
  // Negative window bits select raw deflate, without zlib's header and trailer.
  ready_ = level_ == 0 || deflateInit2(&zs_, level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

PieceCompressor::~PieceCompressor() {
  if (level_ != 0 && ready_) deflateEnd(&zs_);
}

bool PieceCompressor::run(std::span<const unsigned char> data, std::span<const unsigned char> dictionary, bool last,
                          std::vector<unsigned char>& output, uint32_t& crc) {
  crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size())));
  if (level_ == 0) {
    output.assign(data.begin(), data.end());
    return true;
  }
  if (!ready_ || deflateReset(&zs_) != Z_OK) return false;
  if (!dictionary.empty() &&
      deflateSetDictionary(&zs_, dictionary.data(), static_cast<uInt>(dictionary.size())) != Z_OK)
    return false;
  // The bound is a first guess with room for the flush marker; the loop below grows it when
  // needed.
  output.resize(deflateBound(&zs_, data.size()) + 64);
  zs_.next_in = const_cast<unsigned char*>(data.data());
  zs_.avail_in = static_cast<uInt>(data.size());
  std::size_t used = 0;
  int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    zs_.next_out = output.data() + used;
    zs_.avail_out = static_cast<uInt>(output.size() - used);
    int code = deflate(&zs_, flush);
    used = output.size() - zs_.avail_out;
    if (code == Z_STREAM_END) break;
    if (code != Z_OK && code != Z_BUF_ERROR) return false;
    // A sync flush is complete only when output space is left over. With none left, zlib may still
    // hold bytes, so the buffer doubles and deflate runs again; a Z_BUF_ERROR then just means
    // nothing remained.
    if (zs_.avail_in == 0 && zs_.avail_out != 0 && flush == Z_SYNC_FLUSH) break;
    if (zs_.avail_out == 0) output.resize(output.size() * 2);
  }
  output.resize(used);
  return true;
}

void PieceCompressor::run(DeflatePiece& piece) {
  // Taken before the swap below, which moves the data away at level 0.
  piece.size = piece.data.size();
  if (level_ == 0) {
    piece.crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), piece.data.data(), static_cast<uInt>(piece.data.size())));
    piece.output.swap(piece.data);
  } else {
    piece.failed = !run(piece.data, piece.dictionary, piece.last, piece.output, piece.crc);
  }
  {
    // Setting the flag under the lock keeps a waiter from missing the signal between its test and
    // its sleep.
    std::lock_guard guard(piece.lock);
    piece.finished = true;
  }
  piece.finished_signal.notify_all();
}

DeflatePool::DeflatePool(int level, unsigned threads) : level_(level) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

DeflatePool::~DeflatePool() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    // A dropped piece never becomes finished, so nobody may still be waiting on one.
    queue_.clear();  // an abandoned archive needs none of it
  }
  ready_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void DeflatePool::submit(std::shared_ptr<DeflatePiece> piece) {
  {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(piece));
  }
  ready_.notify_one();
}

void DeflatePool::work() {
  PieceCompressor compressor(level_);
  for (;;) {
    std::shared_ptr<DeflatePiece> piece;
    {
      std::unique_lock guard(lock_);
      ready_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) break;
      piece = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside the pool's lock, so workers compress in parallel.
    compressor.run(*piece);
  }
}

}  // namespace quenlow
