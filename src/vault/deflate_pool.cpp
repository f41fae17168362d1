#include "vault/deflate_pool.hpp"

#include <zlib.h>

namespace quenlow {

void DeflatePiece::wait() {
  std::unique_lock guard(lock);
  finished_signal.wait(guard, [&] { return finished; });
}

DeflatePool::DeflatePool(int level, unsigned threads) : level_(level) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

DeflatePool::~DeflatePool() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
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

namespace {

bool compress(z_stream& zs, DeflatePiece& piece) {
  if (deflateReset(&zs) != Z_OK) return false;
  if (!piece.dictionary.empty() &&
      deflateSetDictionary(&zs, piece.dictionary.data(), static_cast<uInt>(piece.dictionary.size())) != Z_OK)
    return false;
  piece.output.resize(deflateBound(&zs, piece.data.size()) + 64);
  zs.next_in = piece.data.data();
  zs.avail_in = static_cast<uInt>(piece.data.size());
  std::size_t used = 0;
  int flush = piece.last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    zs.next_out = piece.output.data() + used;
    zs.avail_out = static_cast<uInt>(piece.output.size() - used);
    int code = deflate(&zs, flush);
    used = piece.output.size() - zs.avail_out;
    if (code == Z_STREAM_END) break;
    if (code != Z_OK && code != Z_BUF_ERROR) return false;
    if (zs.avail_in == 0 && zs.avail_out != 0 && flush == Z_SYNC_FLUSH) break;
    if (zs.avail_out == 0) piece.output.resize(piece.output.size() * 2);
  }
  piece.output.resize(used);
  return true;
}

}  // namespace

void DeflatePool::work() {
  z_stream zs{};
  bool ready = level_ == 0 || deflateInit2(&zs, level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  for (;;) {
    std::shared_ptr<DeflatePiece> piece;
    {
      std::unique_lock guard(lock_);
      ready_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) break;
      piece = std::move(queue_.front());
      queue_.pop_front();
    }
    piece->crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), piece->data.data(), static_cast<uInt>(piece->data.size())));
    if (level_ == 0)
      piece->output.swap(piece->data);
    else
      piece->failed = !ready || !compress(zs, *piece);
    {
      std::lock_guard guard(piece->lock);
      piece->finished = true;
    }
    piece->finished_signal.notify_all();
  }
  if (level_ != 0 && ready) deflateEnd(&zs);
}

}  // namespace quenlow
