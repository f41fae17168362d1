#include "archive/deflate_pool.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "archive/thread_guard.hpp"

namespace quenlow {

void DeflatePiece::wait() {
  std::unique_lock guard(lock);
  finished_signal.wait(guard, [&] { return finished; });
}

void DeflatePiece::reset() {
  dictionary.clear();
  data.clear();
  output.clear();
  size = 0;
  last = false;
  crc = 0;
  failed = false;
  std::lock_guard guard(lock);
  finished = false;
}

namespace {

// Below this a trial would cost about as much as compressing the piece.
constexpr std::size_t kJudgeMin = 65536;
constexpr std::size_t kSample = 16384;
constexpr std::size_t kSamples = 4;

// count * log2(count) for every count a sample can hold, made once: a
// logarithm per byte value and sample cost more than the counting.
const std::vector<double>& count_bits_table() {
  static const std::vector<double> table = [] {
    std::vector<double> out(kSample + 1);
    for (std::size_t count = 1; count <= kSample; ++count)
      out[count] = static_cast<double>(count) * std::log2(static_cast<double>(count));
    return out;
  }();
  return table;
}

// The bytes an order-0 code of a sample needs: what Huffman coding alone
// reaches, before its tables. Four sets of counts, summed at the end, keep
// runs of one byte value from waiting on each other's increments.
double order0_bytes(std::span<const unsigned char> sample) {
  uint32_t counts[4][256] = {};
  std::size_t i = 0;
  for (; i + 4 <= sample.size(); i += 4) {
    ++counts[0][sample[i]];
    ++counts[1][sample[i + 1]];
    ++counts[2][sample[i + 2]];
    ++counts[3][sample[i + 3]];
  }
  for (; i < sample.size(); ++i) ++counts[0][sample[i]];
  const std::vector<double>& table = count_bits_table();
  const double total = static_cast<double>(sample.size());
  double bits = total * std::log2(total);
  for (std::size_t value = 0; value < 256; ++value)
    bits -= table[counts[0][value] + counts[1][value] + counts[2][value] + counts[3][value]];
  return bits / 8;
}

}  // namespace

uint64_t deflate_piece_growth(uint64_t size, int level) {
  if (level == 0) return 0;
  return 5 * (size / 16384 + 2) + 16;
}

uint64_t deflate_entry_growth(uint64_t size, int level) {
  const uint64_t whole = size / kDeflatePieceSize, rest = size % kDeflatePieceSize;
  return whole * deflate_piece_growth(kDeflatePieceSize, level) + (rest || !whole ? deflate_piece_growth(rest, level) : 0);
}

bool deflate_entry_zip64(uint64_t size, int level) {
  constexpr uint64_t kPlaceholder = 0xFFFFFFFF;
  return size >= kPlaceholder || deflate_entry_growth(size, level) >= kPlaceholder - size;
}

PieceCompressor::Stream::~Stream() {
  if (ok) deflateEnd(&zs);
}

z_stream* PieceCompressor::Stream::get(int level, int strategy) {
  if (!made) {
    made = true;
    ok = deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) == Z_OK;
  }
  return ok ? &zs : nullptr;
}

struct PieceCompressor::Isal {
  isal_zstream zs{};
  std::unique_ptr<uint8_t[]> level_buffer = std::make_unique_for_overwrite<uint8_t[]>(ISAL_DEF_LVL1_DEFAULT);
};

PieceCompressor::PieceCompressor(int level) : level_(level) {
  if (level_ == 1) isal_ = std::make_unique<Isal>();
}

PieceCompressor::~PieceCompressor() = default;

// One raw deflate piece: primed with the data before it, ended on a byte
// boundary (a sync flush) unless it ends the stream.
bool PieceCompressor::isal_encode(int level, std::span<const unsigned char> data,
                                  std::span<const unsigned char> dictionary, bool last, PieceBytes& output) {
  isal_zstream& zs = isal_->zs;
  isal_deflate_init(&zs);
  zs.level = static_cast<uint32_t>(level);
  zs.level_buf = level == 0 ? nullptr : isal_->level_buffer.get();
  zs.level_buf_size = level == 0 ? 0 : ISAL_DEF_LVL1_DEFAULT;
  zs.gzip_flag = IGZIP_DEFLATE;
  zs.flush = last ? NO_FLUSH : SYNC_FLUSH;
  // The stream's end is announced only after the first call. Told at once,
  // ISA-L shrinks its match table for small input, and its matches then
  // depend on where this state lies in memory: the same file would not
  // always give the same bytes.
  zs.end_of_stream = 0;
  if (!dictionary.empty()) {
    // A stream primed with a dictionary keeps the match table the previous
    // stream left in the buffer; cleared, the output depends on the input
    // alone, whichever thread compresses the piece.
    std::memset(isal_->level_buffer.get(), 0, ISAL_DEF_LVL1_DEFAULT);
    if (isal_deflate_set_dict(&zs, const_cast<uint8_t*>(dictionary.data()), static_cast<uint32_t>(dictionary.size())) !=
        COMP_OK)
      return false;
  }
  output.resize(data.size() + data.size() / 8 + 1024);
  zs.next_in = const_cast<uint8_t*>(data.data());
  zs.avail_in = static_cast<uint32_t>(data.size());
  std::size_t used = 0;
  for (;;) {
    zs.next_out = output.data() + used;
    zs.avail_out = static_cast<uint32_t>(output.size() - used);
    if (isal_deflate(&zs) != COMP_OK) return false;
    used = output.size() - zs.avail_out;
    if (last && !zs.end_of_stream)
      zs.end_of_stream = 1;
    else if (last ? zs.internal_state.state == ZSTATE_END : zs.avail_in == 0 && zs.avail_out != 0)
      break;
    if (zs.avail_out == 0) output.resize(output.size() * 2);
  }
  output.resize(used);
  return true;
}

std::size_t PieceCompressor::trial_size(std::span<const unsigned char> sample) {
  // ISA-L's level 0 on a sample finds the repeats that its level 1 finds
  // only over a whole piece, at a fraction of the time.
  if (!isal_ || !isal_encode(0, sample, {}, true, scratch_)) return sample.size();
  return scratch_.size();
}

PieceEncoding PieceCompressor::encoding(std::span<const unsigned char> data) {
  if (level_ != 1 || data.size() < kJudgeMin) return PieceEncoding::deflate;
  // Level 1 on the same samples, spread evenly over the piece: the whole
  // decision costs a few percent of compressing the piece.
  auto sample_at = [&](std::size_t i) { return data.subspan((data.size() - kSample) * i / (kSamples - 1), kSample); };
  const std::size_t sampled = kSamples * kSample;
  std::size_t trial = 0;
  for (std::size_t i = 0; i < kSamples; ++i) trial += trial_size(sample_at(i));
  // Saving less than 1/16, by repeats (the trial) and by byte frequencies
  // alone (which the trial's quick coding misses), is not worth level 1's
  // time, against memory speed for stored blocks.
  if (trial * 16 < sampled * 15) return PieceEncoding::deflate;
  double order0 = 0;
  for (std::size_t i = 0; i < kSamples; ++i) order0 += order0_bytes(sample_at(i));
  return order0 * 16 >= static_cast<double>(sampled) * 15 ? PieceEncoding::stored : PieceEncoding::deflate;
}

bool PieceCompressor::encode(z_stream* zs, std::span<const unsigned char> data, std::span<const unsigned char> dictionary,
                             bool last, PieceBytes& output) {
  if (!zs || deflateReset(zs) != Z_OK) return false;
  if (!dictionary.empty() && deflateSetDictionary(zs, dictionary.data(), static_cast<uInt>(dictionary.size())) != Z_OK)
    return false;
  output.resize(deflateBound(zs, data.size()) + 64);
  zs->next_in = const_cast<unsigned char*>(data.data());
  zs->avail_in = static_cast<uInt>(data.size());
  std::size_t used = 0;
  int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    zs->next_out = output.data() + used;
    zs->avail_out = static_cast<uInt>(output.size() - used);
    int code = deflate(zs, flush);
    used = output.size() - zs->avail_out;
    if (code == Z_STREAM_END) break;
    if (code != Z_OK && code != Z_BUF_ERROR) return false;
    if (zs->avail_in == 0 && zs->avail_out != 0 && flush == Z_SYNC_FLUSH) break;
    if (zs->avail_out == 0) output.resize(output.size() * 2);
  }
  output.resize(used);
  return true;
}

bool PieceCompressor::run(std::span<const unsigned char> data, std::span<const unsigned char> dictionary, bool last,
                          PieceBytes& output, uint32_t& crc) {
  crc = crc32_gzip_refl(0, data.data(), data.size());
  if (level_ == 0) {
    output.assign(data.begin(), data.end());
    return true;
  }
  // Stored blocks refer to no earlier data: no dictionary.
  // The stream still is one stream: the next piece's dictionary is this
  // piece's data, whatever its blocks.
  switch (encoding(data)) {
    case PieceEncoding::stored:
      return encode(stored_.get(0, Z_DEFAULT_STRATEGY), data, {}, last, output);
    case PieceEncoding::deflate:
      break;
  }
  if (isal_) {
    if (!isal_encode(1, data, dictionary, last, output)) return false;
    // Data the samples misjudged can grow under ISA-L's codes; stored
    // blocks keep the piece within the growth its entry was planned for.
    if (output.size() > data.size() + deflate_piece_growth(data.size(), level_))
      return encode(stored_.get(0, Z_DEFAULT_STRATEGY), data, {}, last, output);
    return true;
  }
  return encode(main_.get(level_, Z_DEFAULT_STRATEGY), data, dictionary, last, output);
}

void PieceCompressor::run(DeflatePiece& piece) {
  piece.size = piece.data.size();
  if (level_ == 0) {
    piece.crc = crc32_gzip_refl(0, piece.data.data(), piece.data.size());
    piece.output.swap(piece.data);
  } else {
    piece.failed = !run(piece.data, piece.dictionary, piece.last, piece.output, piece.crc);
  }
  {
    std::lock_guard guard(piece.lock);
    piece.finished = true;
  }
  piece.finished_signal.notify_all();
}

DeflatePool::DeflatePool(int level, unsigned threads) : level_(level) {
  if (threads == 0) threads = 1;
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    auto started = thread_start("compression", [this] { work(); });
    if (!started) {
      start_error_ = std::move(started.error());
      stop();
      return;
    }
    workers_.push_back(std::move(*started));
  }
}

DeflatePool::~DeflatePool() { stop(); }

void DeflatePool::stop() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    queue_.clear();  // an abandoned archive needs none of it
  }
  ready_.notify_all();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
}

void DeflatePool::submit(std::shared_ptr<DeflatePiece> piece) {
  if (workers_.empty()) {  // none started: the writer must not wait on it
    {
      std::lock_guard guard(piece->lock);
      piece->failed = true;
      piece->finished = true;
    }
    piece->finished_signal.notify_all();
    return;
  }
  {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(piece));
  }
  ready_.notify_one();
}

void DeflatePool::work() {
  // A piece this thread cannot compress is marked failed, never left
  // unfinished: the writer waits on it.
  std::unique_ptr<PieceCompressor> compressor;
  (void)thread_body_guard([&] { compressor = std::make_unique<PieceCompressor>(level_); });
  for (;;) {
    std::shared_ptr<DeflatePiece> piece;
    {
      std::unique_lock guard(lock_);
      ready_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) break;
      piece = std::move(queue_.front());
      queue_.pop_front();
    }
    if (compressor && !thread_body_guard([&] { compressor->run(*piece); })) continue;
    {
      std::lock_guard guard(piece->lock);
      piece->failed = true;
      piece->finished = true;
    }
    piece->finished_signal.notify_all();
  }
}

}  // namespace quenlow
