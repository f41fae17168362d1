// The parts a checkpoint's writing is built from: the per-file piece queues
// between readers and the writer, and the window that keeps readers a
// bounded distance ahead of the writer.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

#include "archive/piece_spares.hpp"
#include "support/app_error.hpp"
#include "support/wait.hpp"
#include "vault/hand_off.hpp"
#include "vault/piece_queues.hpp"
#include "vault/read_ahead_window.hpp"

namespace quenlow::test {
namespace {

std::shared_ptr<DeflatePiece> numbered(std::size_t n) {
  auto piece = std::make_shared<DeflatePiece>();
  piece->size = n;
  return piece;
}

// A reader with more pieces than the queue holds goes on only as the writer
// takes them, and the writer gets them all in order, then the file's end.
TEST(PieceQueues, AReaderAheadOfTheWriterWaitsAndNothingIsLostOrReordered) {
  PieceQueues queues(1, 2);
  auto reader = std::async(std::launch::async, [&] {
    for (std::size_t n = 1; n <= 7; ++n)
      if (!queues.push(0, numbered(n))) return false;
    queues.end(0, nullptr, std::nullopt);
    return true;
  });
  std::vector<std::size_t> got;
  for (;;) {
    auto taken = queues.take(0);
    ASSERT_TRUE(taken.has_value());
    if (!taken->piece) break;
    got.push_back(taken->piece->size);
    if (!taken->more) break;
  }
  EXPECT_TRUE(future_get(reader, kWaitBound, "the reader's pushes"));
  EXPECT_EQ(got, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(queues.error(0));
}

// The writer meets a file's own error after the pieces read before it, and a
// helper's failure (the first one given) where a file has nothing ready.
TEST(PieceQueues, ErrorsReachTheWriterInTheirPlace) {
  PieceQueues queues(2, 4);
  ASSERT_TRUE(queues.push(0, numbered(1)));
  EXPECT_FALSE(queues.end(0, nullptr, error_new("workspace_changed", "a.txt changed")));
  EXPECT_TRUE(queues.end(1, numbered(9), std::nullopt));
  auto piece = queues.take(0);
  ASSERT_TRUE(piece.has_value());
  ASSERT_TRUE(piece->piece);
  EXPECT_FALSE(piece->more);
  const std::optional<AppError> error = queues.error(0);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "a.txt changed");

  PieceQueues failed(1, 4);
  failed.fail(error_new("operation_failed", "first"));
  failed.fail(error_new("operation_failed", "second"));
  EXPECT_APP_ERROR(failed.take(0), "operation_failed", "first");
  // What a file holds is still the writer's to take.
  EXPECT_TRUE(failed.end(0, numbered(9), std::nullopt));
  auto whole = failed.take(0);
  ASSERT_TRUE(whole.has_value());
  ASSERT_TRUE(whole->piece);
  EXPECT_EQ(whole->piece->size, 9u);
}

TEST(PieceQueues, StopReleasesAReaderWaitingForRoom) {
  PieceQueues queues(1, 1);
  ASSERT_TRUE(queues.push(0, numbered(1)));
  auto reader = std::async(std::launch::async, [&] { return queues.push(0, numbered(2)); });
  queues.stop();
  EXPECT_FALSE(future_get(reader, kWaitBound, "the stopped push"));
}

// Readers run ahead of the writer up to the file bound, then sleep (saying
// so) until a batch of room has opened.
TEST(ReadAheadWindow, ReadersStayWithinTheFileBound) {
  const std::size_t files = ReadAheadWindow::kMaxFiles + 10;
  ReadAheadWindow window(std::vector<uint64_t>(files, 1));
  std::atomic<int> waiting{0};
  const std::function<void(bool)> told = [&](bool now) { waiting += now ? 1 : -1; };
  for (std::size_t i = 0; i < ReadAheadWindow::kMaxFiles; ++i) ASSERT_EQ(window.take(told), i);
  EXPECT_EQ(waiting, 0);
  auto reader = std::async(std::launch::async, [&] { return window.take(told); });
  wait_until([&] { return waiting == 1; }, kWaitBound, "the reader's wait for room");
  for (std::size_t i = 0; i < ReadAheadWindow::kMaxFiles; ++i) window.passed();
  EXPECT_EQ(future_get(reader, kWaitBound, "the reader's next file"), ReadAheadWindow::kMaxFiles);
  EXPECT_EQ(waiting, 0);
}

// The byte bound holds too, except for the file the writer is at, which
// always has a reader however large it is.
TEST(ReadAheadWindow, ReadersStayWithinTheByteBoundButTheWritersFileAlwaysStarts) {
  ReadAheadWindow window({2 * ReadAheadWindow::kMaxBytes, 1, 1});
  const std::function<void(bool)> told = [](bool) {};
  EXPECT_EQ(window.take(told), 0u);
  std::atomic<bool> waited{false};
  auto reader = std::async(std::launch::async, [&] {
    return window.take([&](bool now) { waited = waited || now; });
  });
  wait_until([&] { return waited.load(); }, kWaitBound, "the reader's wait for room");
  window.passed();
  EXPECT_EQ(future_get(reader, kWaitBound, "the next file once the writer passed the large one"), 1u);
}

TEST(ReadAheadWindow, StopReleasesWaitingReadersAndEndsTheTaking) {
  ReadAheadWindow window({ReadAheadWindow::kMaxBytes, 1});
  const std::function<void(bool)> told = [](bool) {};
  EXPECT_EQ(window.take(told), 0u);
  auto reader = std::async(std::launch::async, [&] { return window.take(told); });
  window.stop();
  EXPECT_EQ(future_get(reader, kWaitBound, "the stopped reader"), std::nullopt);
  EXPECT_EQ(window.take(told), std::nullopt);
}

TEST(HandOff, TheFirstOfPutAndCloseDecides) {
  HandOff<int> put_first;
  put_first.put(7);
  put_first.close();
  EXPECT_EQ(put_first.take(), 7);
  HandOff<int> closed_first;
  closed_first.close();
  closed_first.put(7);
  EXPECT_EQ(closed_first.take(), std::nullopt);
}

TEST(PieceSpares, KeepsPiecesEmptiedButNotOnesThatGrew) {
  PieceSpares spares(1);
  auto kept = spares.take();
  kept->data.resize(kDeflatePieceSize);
  kept->size = 5;
  kept->last = true;
  DeflatePiece* const kept_at = kept.get();
  spares.give_back(std::move(kept));
  auto again = spares.take();
  EXPECT_EQ(again.get(), kept_at);
  EXPECT_EQ(again->size, 0u);
  EXPECT_FALSE(again->last);

  again->data.resize(kDeflatePieceSize + 1);
  const auto held = again;  // alive, so a new piece cannot take its place
  spares.give_back(std::move(again));
  EXPECT_NE(spares.take().get(), kept_at);
}

}  // namespace
}  // namespace quenlow::test
