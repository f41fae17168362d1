/*
 * Passes pieces from reader threads to one writer under a single lock, with a queue per file.
 * push() and end() fill a file's queue, take() empties it, and each side wakes the other only when
 * its state calls for it. A full queue puts its reader to sleep, and that counts as a reason for
 * the writer to run at once, so the two cannot wait on each other. fail() releases the writer,
 * stop() the readers.
 */
#include "vault/piece_queues.hpp"

#include <algorithm>
#include <utility>

namespace quenlow {

namespace {

// The writer, its file ready, still sleeps until the file this far ahead
// has ended too.
constexpr std::size_t kWriterBatchFiles = 64;

}  // namespace

PieceQueues::PieceQueues(std::size_t files, std::size_t per_file) : per_file_(per_file), files_(files) {}

bool PieceQueues::push(std::size_t file, std::shared_ptr<DeflatePiece> piece) {
  // files_ keeps its size after construction, so this reference stays valid without the lock.
  File& entry = files_[file];
  std::unique_lock guard(lock_);
  while (!stopped_ && entry.pieces.size() >= per_file_) {
    entry.reader_waiting = true;
    ++blocked_;
    // The writer may be sleeping for a batch to end, which a blocked reader could hold up;
    // blocked_ now lets it go.
    if (writer_should_wake()) writer_signal_.notify_one();
    room_signal_.wait(guard);
    --blocked_;
  }
  if (stopped_) return false;
  entry.pieces.push_back(std::move(piece));
  const bool wake_writer = writer_should_wake();
  guard.unlock();
  if (wake_writer) writer_signal_.notify_one();
  return true;
}

bool PieceQueues::end(std::size_t file, std::shared_ptr<DeflatePiece> last, std::optional<AppError> error) {
  File& entry = files_[file];
  bool wake_writer;
  bool all_ended;
  {
    std::lock_guard guard(lock_);
    if (last) entry.pieces.push_back(std::move(last));
    entry.error = std::move(error);
    entry.ended = true;
    wake_writer = writer_should_wake();
    // Counted under the lock, so exactly one call sees the total reached, provided each file is
    // ended once.
    all_ended = ++ended_ == files_.size();
  }
  if (wake_writer) writer_signal_.notify_one();
  return all_ended;
}

void PieceQueues::reader_blocked(bool blocked) {
  bool wake_writer = false;
  {
    std::lock_guard guard(lock_);
    if (blocked) {
      ++blocked_;
      wake_writer = writer_should_wake();
    } else {
      --blocked_;
    }
  }
  if (wake_writer) writer_signal_.notify_one();
}

Result<PieceQueues::Taken> PieceQueues::take(std::size_t file) {
  File& entry = files_[file];
  Taken taken;
  bool wake_reader;
  {
    std::unique_lock guard(lock_);
    // Set before sleeping, because readers judge by writer_at_ whether a wake-up is worthwhile.
    writer_at_ = file;
    writer_waiting_ = true;
    writer_signal_.wait(guard, [&] { return writer_may_go(file); });
    writer_waiting_ = false;
    // Pieces already queued, or the file's end, are still handed out after a failure; the error
    // comes when there is nothing to take.
    if (entry.pieces.empty() && !entry.ended) return std::unexpected(*failure_);
    if (entry.pieces.empty()) return taken;
    taken.piece = std::move(entry.pieces.front());
    entry.pieces.pop_front();
    // Spares a look when a small file's one piece is taken.
    taken.more = !entry.pieces.empty() || !entry.ended;
    wake_reader = std::exchange(entry.reader_waiting, false);
  }
  // Readers of all files share this signal, so waking just one could pick a reader whose own queue
  // is still full.
  if (wake_reader) room_signal_.notify_all();
  return taken;
}

std::optional<AppError> PieceQueues::error(std::size_t file) {
  std::lock_guard guard(lock_);
  // Moves the error out, so ask once per file.
  return std::move(files_[file].error);
}

void PieceQueues::fail(AppError error) {
  {
    std::lock_guard guard(lock_);
    if (!failure_) failure_ = std::move(error);
  }
  writer_signal_.notify_one();
}

std::optional<AppError> PieceQueues::failure() {
  std::lock_guard guard(lock_);
  return failure_;
}

void PieceQueues::stop() {
  {
    std::lock_guard guard(lock_);
    stopped_ = true;
  }
  room_signal_.notify_all();
}

// Whether the writer, at `file`, should run now: at once when a reader
// sleeps for it or the file's pieces pile up; otherwise once a batch of
// files has ended.
bool PieceQueues::writer_may_go(std::size_t file) const {
  if (failure_) return true;
  const File& entry = files_[file];
  if (entry.pieces.empty() && !entry.ended) return false;
  if (entry.pieces.size() >= 2 || entry.reader_waiting || blocked_ > 0) return true;
  // With 200 files, the writer at file 10 waits for file 74 to end; at file 150 the index is
  // capped to 199, the last file.
  return ended_ == files_.size() || files_[std::min(file + kWriterBatchFiles, files_.size() - 1)].ended;
}

}  // namespace quenlow
