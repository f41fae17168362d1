// Written pieces kept with their buffers for the next ones: allocating,
// faulting in and freeing them per file (on another thread than the one
// that allocated them) costs more than many small files themselves.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "archive/deflate_pool.hpp"

namespace quenlow {

class PieceSpares {
 public:
  // Keeps at most `most` pieces.
  explicit PieceSpares(std::size_t most) : most_(most) {}

  // A kept piece, emptied, or a new one.
  std::shared_ptr<DeflatePiece> take();
  // Keeps `piece` unless its buffers grew past one piece's size.
  void give_back(std::shared_ptr<DeflatePiece> piece);

 private:
  const std::size_t most_;
  std::mutex lock_;  // guards spares_
  std::vector<std::shared_ptr<DeflatePiece>> spares_;
};

}  // namespace quenlow
