// Each file's compressed pieces on their way from its reader to the writer,
// in order and bounded per file, with the file's end. The writer takes one
// file after another, and lets itself be woken for a batch of files rather
// than for each one: with many small files a wake-up per file costs more
// than writing it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "archive/deflate_pool.hpp"
#include "core/error.hpp"

namespace quenlow {

class PieceQueues {
 public:
  // `per_file`: how many pieces of one file may wait for the writer.
  PieceQueues(std::size_t files, std::size_t per_file);

  // A reader: appends a piece of `file`, waiting while the file holds
  // `per_file` of them; false once stopped.
  bool push(std::size_t file, std::shared_ptr<DeflatePiece> piece);
  // A reader: ends `file`, with its last piece when that was not pushed,
  // or the error that stopped reading it. True for the last file to end.
  bool end(std::size_t file, std::shared_ptr<DeflatePiece> last, std::optional<AppError> error);
  // A reader sleeps elsewhere until the writer moves on (true), or no
  // longer does (false): meanwhile the writer goes at once.
  void reader_blocked(bool blocked);

  struct Taken {
    std::shared_ptr<DeflatePiece> piece;  // null at the file's end
    bool more = false;                    // whether another take() of this file may follow
  };
  // The writer: the next piece of `file`, or its end; the first failure
  // when one was recorded and the file has nothing ready.
  Result<Taken> take(std::size_t file);
  // The writer, after the file's end: the error that stopped reading it.
  std::optional<AppError> error(std::size_t file);

  // A helper thread stopped unexpectedly: the writer meets `error` (the
  // first one given) instead of what it waits for.
  void fail(AppError error);
  std::optional<AppError> failure();
  // Readers waiting in push() give up.
  void stop();

 private:
  struct File {
    std::deque<std::shared_ptr<DeflatePiece>> pieces;
    bool ended = false;
    bool reader_waiting = false;  // its reader sleeps for the writer to take a piece
    std::optional<AppError> error;
  };
  bool writer_may_go(std::size_t file) const;
  bool writer_should_wake() const { return writer_waiting_ && writer_may_go(writer_at_); }

  const std::size_t per_file_;
  std::mutex lock_;  // guards every file's queue and end, and who sleeps for whom
  std::condition_variable writer_signal_;  // the writer, asleep for its file
  std::condition_variable room_signal_;    // readers asleep in push()
  std::vector<File> files_;
  std::size_t ended_ = 0;
  std::size_t writer_at_ = 0;
  bool writer_waiting_ = false;
  std::size_t blocked_ = 0;  // readers asleep until the writer moves on
  std::optional<AppError> failure_;
  bool stopped_ = false;
};

}  // namespace quenlow
