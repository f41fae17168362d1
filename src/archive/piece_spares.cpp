/*
 * Recycles pieces last in, first out under one lock; give_back() empties them before storing, so
 * take() hands them out as they are.
 */
#include "archive/piece_spares.hpp"

#include <utility>

namespace quenlow {

std::shared_ptr<DeflatePiece> PieceSpares::take() {
  {
    std::lock_guard guard(lock_);
    if (!spares_.empty()) {
      auto piece = std::move(spares_.back());
      spares_.pop_back();
      return piece;
    }
  }
  return std::make_shared<DeflatePiece>();
}

void PieceSpares::give_back(std::shared_ptr<DeflatePiece> piece) {
  // Capacity counts, since reset() keeps the buffers: at most 1 MiB of data and 2 MiB of output.
  if (piece->data.capacity() > kDeflatePieceSize || piece->output.capacity() > 2 * kDeflatePieceSize) return;
  piece->reset();
  std::lock_guard guard(lock_);
  // At the limit, this reference is simply dropped.
  if (spares_.size() < most_) spares_.push_back(std::move(piece));
}

}  // namespace quenlow
